// printmsg: catalogue messages by message id, their output and the fatal exit.
#include "printmsg.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmf.h"
#include "pm_internal.h"
#include "vxllog.h"

// Turns a message id and typed arguments into text and sends it to the stream, the log, the save
// file or the message window. printmsg opens the catalogue on demand, collects the arguments,
// formats them with the program name in front and hands the result to do_output, which also
// carries out the fatal exit. A text set in backup_message serves one printmsg call as the default
// for an id that is not found. The open state of the catalogue and the last text shown are kept
// between calls.
int use_X;
const char *backup_message;
const char *last_message;
const char *nls_file = PM_CATALOGUE;

namespace {

// Default text that no catalogue holds: tells a missing message apart.
constexpr char SENTINEL[] = "therE iS nO messagE";
// Argument words printmsg takes at most (a double takes two).
constexpr int MAX_ARG_WORDS = 16;
// Characters of all string arguments of one message together.
constexpr size_t MAX_STRING_CHARS = 1024;
constexpr char BAD_STRING[] = "< Bad String >";
constexpr char NIL_STRING[] = "<NIL>";

bool catalogue_open;
// Lets only the first failed open leave its notes in the save file, although later messages try
// again.
int failed_opens;
// Owns the characters that last_message points to.
std::string last_text;

// Appends one line to the save file outside of a message.
void note_in_save_file(const std::string &line) {
  if (FILE *save = pm_open_save_file()) {
    fputs(line.c_str(), save);
    pm_close_save_file(save);
  }
}

// The warning goes straight to do_output, so it needs no catalogue lookup of its own.
void push_base_domain() {
  if (kmf_push_domain(PM_QPX_DOMAIN) == 0) return;
  std::string warning = "WARNING: Can't push domain " + std::string(PM_QPX_DOMAIN) +
                        ", kmf_errno " + std::to_string(kmf_errno) + "\n";
  FILE *save = pm_open_save_file();
  do_output(warning.c_str(), stderr, save, 0, 0, 0, 0);
  pm_close_save_file(save);
}

// Reports a conversion that takes no argument.
void report_bad_conversion(const kmfConversion &c, FILE *stream, FILE *save) {
  size_t len = strlen(c.text);
  char last = len ? c.text[len - 1] : '?';
  const char *text = kmf_get_message("EINVAL", "Invalid argument '%1'\n");
  std::string formatted = kmf_format_string(nullptr, 0, text, "%c", last);
  do_output(formatted.c_str(), stream, save, 0, 0, 0, 0);
}

// Takes the caller's arguments, one item per conversion, at most 16 words.
std::vector<kmfArg> collect_args(const char *arg_types, va_list ap, FILE *stream, FILE *save) {
  std::vector<kmfArg> items;
  kmfConversion conv[KMF_ARG_TYPES_MAX];
  int n = kmf_split_conversions(arg_types, conv, KMF_ARG_TYPES_MAX);
  int words = 0;
  size_t string_chars = 0;
  for (int k = 0; k < n; ++k) {
    kmfArg a{};
    a.kind = conv[k].kind;
    // A double counts as two words and an invalid conversion as none, because no argument is
    // fetched for it.
    int need = a.kind == kmfArgKind::real ? 2 : a.kind == kmfArgKind::invalid ? 0 : 1;
    // Collection stops at the first item that would pass the limit: after 15 integers a double
    // would make 17 words, so it and everything behind it are dropped.
    if (words + need > MAX_ARG_WORDS) break;
    words += need;
    switch (a.kind) {
      case kmfArgKind::string: {
        const char *s = va_arg(ap, const char *);
        if (!s) s = NIL_STRING;
        // Looking at one character more than the limit is enough to tell that a string is too
        // long, without scanning the rest of it.
        size_t len = strnlen(s, MAX_STRING_CHARS + 1);
        // The limit is shared by all strings of the message. After one of 1000 characters, one of
        // 30 is replaced because 1030 exceeds 1024; the replaced string is not counted, so a later
        // one of 20 still fits.
        if (string_chars + len > MAX_STRING_CHARS) {
          s = BAD_STRING;
        } else {
          string_chars += len;
        }
        a.s = s;
        break;
      }
      case kmfArgKind::integer:
        a.i = va_arg(ap, int);
        break;
      case kmfArgKind::long_integer:
        a.l = va_arg(ap, long);
        break;
      case kmfArgKind::real:
        a.d = va_arg(ap, double);
        break;
      case kmfArgKind::invalid:
        report_bad_conversion(conv[k], stream, save);
        break;
    }
    // An invalid conversion is stored as well, which keeps the items in step with the conversions
    // in arg_types.
    items.push_back(a);
  }
  return items;
}

kmfArg string_arg(const char *s) {
  kmfArg a{};
  a.kind = kmfArgKind::string;
  a.s = s;
  return a;
}

// The finished text of a message with arguments.
std::string text_with_args(const char *msg_id, const char *arg_types,
                           const std::vector<kmfArg> &items) {
  const char *name = progName ? progName : "";
  const char *text = kmf_get_message(msg_id, backup_message ? backup_message : SENTINEL);
  std::vector<kmfArg> args;
  // Compares addresses, not characters: the sentinel comes back only when the id was not found and
  // no backup_message was set.
  if (text != SENTINEL) {
    args.push_back(string_arg(name));
    args.insert(args.end(), items.begin(), items.end());
    // The program name becomes argument 1, so the caller's first argument is %2 in a catalogue
    // text.
    std::string types = std::string("%s") + arg_types;
    return kmf_format_args(nullptr, 0, text, types.c_str(), args.data(),
                           static_cast<int>(args.size()));
  }
  pm_trace("Cannot find message '%s'\n", msg_id);
  std::string missing = "%1: ERROR %2:";
  // Numbers 1 and 2 are taken by the program name and the id, so two items give "%1: ERROR %2: %3
  // %4".
  for (size_t k = 0; k < items.size(); ++k) missing += " %" + std::to_string(k + 3);
  missing += "\n";
  std::string types = std::string("%s%s") + arg_types;
  pm_trace("Use items=%d format='%s' message='%s'\n", static_cast<int>(items.size()),
           types.c_str(), missing.c_str());
  args.push_back(string_arg(name));
  args.push_back(string_arg(msg_id));
  args.insert(args.end(), items.begin(), items.end());
  return kmf_format_args(nullptr, 0, missing.c_str(), types.c_str(), args.data(),
                         static_cast<int>(args.size()));
}

std::string text_without_args(const char *msg_id) {
  const char *text = kmf_get_message(msg_id, backup_message ? backup_message : "%1: ERROR\n");
  return kmf_format_string(nullptr, 0, text, "%s", progName ? progName : "");
}

}  // namespace

// Returns at once when the catalogue is open. Otherwise it tries the configured language and then
// the fallback language; if both fail the flag stays false and the next call tries again.
void open_message_file() {
  if (catalogue_open) return;
  if (!nls_path) setup_nls();
  const char *path = nls_path ? nls_path : PM_NLS_PATH;
  if (kmf_open_thisfile(nls_file, nls_lang, path) >= 0) {
    catalogue_open = true;
    push_base_domain();
    return;
  }
  bool first = failed_opens++ == 0;
  if (first)
    note_in_save_file("dos: ERROR: 1: Cannot get message files for LANG '" +
                      std::string(nls_lang) + "'\n");
  catalogue_open = kmf_open_thisfile(nls_file, PM_FALLBACK_LANG, path) >= 0;
  if (first)
    note_in_save_file(catalogue_open ? "Using default LANG '" + std::string(PM_FALLBACK_LANG) +
                                           "' messages.\n"
                                     : "dos: ERROR: 2: Cannot get message files for default "
                                       "LANG '" + std::string(PM_FALLBACK_LANG) + "'\n");
  if (catalogue_open) push_base_domain();
}

const char *get_nls_string(const char *token, const char *default_text) {
  open_message_file();
  bool pushed = kmf_push_domain(PM_SOVAN_DOMAIN) == 0;
  const char *text = kmf_get_message(token, default_text);
  // Popped only if the push succeeded, otherwise a domain pushed by someone else would be removed.
  if (pushed) kmf_pop_domain();
  return text;
}

void do_output(const char *text, FILE *stream, FILE *save_file, int fatal, int msgtype,
               int timeout, int blocking) {
  pm_trace("do_output(,,,fatal=%d msgtype=0x%x timeout=%d blocking=%d)\n", fatal, msgtype,
           timeout, blocking);
  // Copied because the caller's text may not outlive the call; last_message is good until the next
  // do_output.
  last_text = text;
  last_message = last_text.c_str();
  // PM_NO_STREAM only records the text and skips every output, yet a fatal message still exits
  // below. A null stream is different and means stderr.
  if (stream != PM_NO_STREAM) {
    if (!stream) stream = stderr;
    // A log-only message already has the log as its stream, and this test keeps it from being
    // written there twice.
    if (pm_logging_on() && stream != logFile) fputs(text, logFile);
    if (save_file) {
      fputs(text, save_file);
      fflush(save_file);
    }
    if (use_X) {
      // A fatal message ends inside x_prnmsg, so the exit below serves the plain stream and
      // PM_NO_STREAM.
      x_prnmsg(text, fatal ? PM_EXIT_FATAL : 0, fatal, msgtype, timeout);
    } else {
      fputs(text, stream);
      fflush(stream);
      if (blocking) block_func(timeout);
    }
  }
  if (fatal) {
    sovan_done();
    exit(PM_EXIT_FATAL);
  }
}

void printout_string(const char *text) { do_output(text, stderr, nullptr, 0, 0, 0, 0); }

void printmsg(const char *msg_id, int flags, FILE *stream, const char *arg_types, ...) {
  if (!msg_id) msg_id = "";
  open_message_file();
  pm_trace("printmsg msg_id=%s flag_val=0x%x\n", msg_id, flags);
  FILE *save = pm_open_save_file();
  int fatal = flags & PM_FATAL;
  if (fatal) about_to_exit(msg_id);
  // With use_X the log-only flag is ignored and the window is used. Without a usable log the
  // message is dropped, but a fatal one must still end the program.
  if ((flags & PM_LOGONLY) && !use_X) {
    if (!pm_logging_on()) {
      pm_close_save_file(save);
      backup_message = nullptr;
      if (!fatal) return;
      sovan_done();
      exit(PM_EXIT_FATAL);
    }
    stream = logFile;
  }
  bool pushed = kmf_push_domain(PM_SOVAN_DOMAIN) == 0;

  std::string text;
  if (arg_types) {
    va_list ap;
    va_start(ap, arg_types);
    // Complaints about invalid conversions are printed during this call, so they appear ahead of
    // the message itself.
    std::vector<kmfArg> items = collect_args(arg_types, ap, stream, save);
    va_end(ap);
    text = text_with_args(msg_id, arg_types, items);
  } else {
    text = text_without_args(msg_id);
  }
  // Without PM_MSGTYPE the type follows the fatal bit, which makes it 0 for an ordinary message,
  // the warning kind of the message window.
  int msgtype = (flags & PM_MSGTYPE) ? (flags >> PM_TYPE_SHIFT) & PM_TYPE_MASK : fatal;
  int timeout = (flags & PM_TIMEOUT) ? (flags >> PM_TIMEOUT_SHIFT) & PM_TIMEOUT_MASK : 0;
  // Does not return when fatal is set, so the cleanup below runs only for the other messages.
  do_output(text.c_str(), stream, save, fatal, msgtype, timeout, flags & PM_BLOCK);

  backup_message = nullptr;
  pm_close_save_file(save);
  if (pushed) kmf_pop_domain();
}
