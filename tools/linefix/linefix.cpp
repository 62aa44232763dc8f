// linefix (run as dos2unix, unix2dos, dos2aix or aix2dos): converts text files
// between DOS and host conventions: line ends, the end-of-file byte 0x1A, case
// and the character set.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert_messages.h"
#include "convert_options.h"
#include "kcs.h"
#include "nls.h"
#include "printmsg.h"
#include "vxllog.h"

const char *progName = "linefix";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

constexpr const char KCS_DIRECTORY[] = "/usr/lib/vexal/kcs";
constexpr const char DEFAULT_DOS_TABLE[] = "pc437";
constexpr char CTL_Z = 0x1A;
constexpr uint16_t DEFAULT_USER_CHAR = '*';

// An empty name means that the standard stream is used, which the error texts rely on to show
// stdin or stdout.
struct convertFiles {
  FILE *in = stdin;
  FILE *out = stdout;
  std::string in_name;
  std::string out_name;
};

struct convertCounts {
  unsigned long in_bytes = 0;
  // Counts pieces from read_piece, so a line longer than the buffer counts once for each piece.
  unsigned long lines = 0;
  unsigned long out_bytes = 0;
  unsigned long exact = 0;
  unsigned long multiple = 0;
  unsigned long user_default = 0;
  unsigned long best_single = 0;
};

[[noreturn]] void fail_with_usage(const convertSettings &s) {
  convert_short_usage(s);
  exit(1);
}

// Ends the program after a parse that asked for help or failed.
void act_on(convertParse r, const convertSettings &s) {
  if (r == convertParse::usage) fail_with_usage(s);
  if (r == convertParse::help || r == convertParse::bad_option) {
    convert_detailed_help(s);
    exit(r == convertParse::help ? 0 : 1);
  }
}

// Reads the settings from CONVOPTS (not under the two classic names) and then
// from the command line.
void read_settings(int argc, char **argv, convertSettings &s) {
  s.name = convert_name_of(argv[0], &s.prog);
  progName = argv[0];
  std::vector<std::string> words;
  // CONVOPTS is read first so that the command line can override it: -v there and -q here ends up
  // quiet.
  const char *extra = convert_is_classic(s.name) ? nullptr : getenv("CONVOPTS");
  if (extra) {
    if (!convert_split_words(s.prog, extra, &words)) fail_with_usage(s);
    act_on(convert_parse(words, s, false), s);
  }
  words.assign(argv, argv + argc);
  act_on(convert_parse(words, s, true), s);
  if (!convert_check(s)) exit(1);
  if (s.operands.size() > 2) fail_with_usage(s);
}

void open_files(const convertSettings &s, convertFiles &f) {
  if (!s.operands.empty()) {
    f.in_name = s.operands[0];
    f.in = fopen(f.in_name.c_str(), "rb");
    if (!f.in) {
      convert_say(convertMsg::CANNOT_OPEN, "%s", f.in_name.c_str());
      exit(1);
    }
  }
  if (s.operands.size() < 2) return;
  f.out_name = s.operands[1];
  bool existed = true;
  // Opened without truncation, because the input may be this very file; it is emptied further down
  // once the two are known to differ.
  f.out = fopen(f.out_name.c_str(), "r+b");
  if (!f.out) {
    existed = false;
    f.out = fopen(f.out_name.c_str(), "w+b");
  }
  if (!f.out) {
    convert_say(convertMsg::CANNOT_OPEN, "%s", f.out_name.c_str());
    exit(1);
  }
  if (!existed) return;
  // The same file on both sides would be emptied before it was read.
  struct stat in_st, out_st;
  if (fstat(fileno(f.in), &in_st) != 0) {
    convert_say(convertMsg::READ_ERROR, "%s", f.in_name.c_str());
    exit(1);
  }
  if (fstat(fileno(f.out), &out_st) != 0) {
    convert_say(convertMsg::WRITE_ERROR, "%s", f.out_name.c_str());
    exit(1);
  }
  if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    convert_say(convertMsg::IDENTICAL, "%s%s", f.in_name.c_str(), f.out_name.c_str());
    exit(1);
  }
  // Only a regular file is cut to length 0; a device or pipe named as output is left alone.
  if (S_ISREG(out_st.st_mode) && ftruncate(fileno(f.out), 0) != 0) {
    convert_say(convertMsg::WRITE_ERROR, "%s", f.out_name.c_str());
    exit(1);
  }
}

// A table name from the options or the environment; refused when too long.
std::string checked_table(const convertSettings &s, const std::string &name) {
  if (name.size() > CONVERT_TABLE_NAME_MAX) fail_with_usage(s);
  return name;
}

// The host code set as the national-language set-up maps the locale (and the
// LOCALE_CODESET setting): a UTF-8 or C locale has a table of its own there.
const char *host_codeset() {
  setup_nls();
  return *nls_lang ? nls_lang : NLS_DEFAULT_CODESET;
}

kcsTable *load_table(const std::string &name) {
  kcsTable *t = kcs_get_table(name.c_str(), KCS_DIRECTORY);
  if (!t) {
    convert_say(convertMsg::TABLE_OPEN, "%s", name.c_str());
    exit(1);
  }
  return t;
}

// Tables given with -i and -o win; the rest follow from the name's direction. With CODEPAGE unset,
// dos2unix reads pc437 and writes the host's set, while dos2aix has no input table and is refused
// unless -i names one.
void choose_tables(convertSettings &s) {
  std::string dos, host;
  if (const char *cp = getenv("CODEPAGE")) {
    dos = checked_table(s, cp);
  } else if (convert_is_classic(s.name)) {
    dos = DEFAULT_DOS_TABLE;
    if (!s.quiet) convert_say(convertMsg::NO_CODEPAGE, "%s", DEFAULT_DOS_TABLE);
  }
  host = checked_table(s, host_codeset());
  // Both flags come from the invocation name and not from -d or -p, so under another name -i and
  // -o are both needed.
  if (s.dos_to_unix) {
    if (s.in_table.empty()) s.in_table = dos;
    if (s.out_table.empty()) s.out_table = host;
  } else if (s.unix_to_dos) {
    if (s.in_table.empty()) s.in_table = host;
    if (s.out_table.empty()) s.out_table = dos;
  }
  const convertText *missing = nullptr;
  if (s.out_table.empty() && s.in_table.empty())
    missing = &convertMsg::NO_TABLES;
  else if (s.out_table.empty())
    missing = &convertMsg::NO_OUTPUT_TABLE;
  else if (s.in_table.empty())
    missing = &convertMsg::NO_INPUT_TABLE;
  if (missing) {
    convert_say(*missing);
    fail_with_usage(s);
  }
  kcsTable *in = load_table(s.in_table);
  kcsTable *out = s.out_table == s.in_table ? in : load_table(s.out_table);
  if (kcs_set_tables(out, in) != 0) {
    convert_say(convertMsg::TABLE_INVALID);
    exit(1);
  }
}

void set_library_options(const convertSettings &s, uint16_t country) {
  uint16_t mode = 0;
  if (!s.multiple) mode |= KCS_MODE_SINGLE;
  if (s.abort_untranslatable) mode |= KCS_MODE_STRICT;
  // Cast through uint8_t so that a character above 0x7F is not sign-extended: 0xE9 gives 0x00E9
  // and not 0xFFE9.
  uint16_t user_char = static_cast<uint8_t>(s.user_char);
  // '*' is used only when neither -c nor -s was given; with -s the user character stays 0 and its
  // mode bit off.
  if (!user_char && !s.best_single) user_char = DEFAULT_USER_CHAR;
  if (user_char) mode |= KCS_MODE_USERCHAR;
  if (s.upper) mode |= KCS_MODE_UPPER;
  if (s.lower) mode |= KCS_MODE_LOWER;
  kcs_set_options(mode, user_char, country);
}

// Reads up to max - 1 bytes of one line; a carriage return at the end of a
// piece keeps the line feed after it, so that no line end is split. The length.
int read_piece(FILE *in, std::vector<char> &buf, int max) {
  // Returns 0 only at the end of the input or on a read error, which main tells apart with ferror.
  int n = 0;
  int c = 0;
  while (n < max - 1 && (c = getc(in)) != EOF) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') return n;
  }
  // With max 512, 511 bytes ending in a carriage return take one more byte: a line feed makes it
  // 512, anything else goes back to the stream. buf therefore needs room for max bytes.
  if (n == max - 1 && buf[n - 1] == '\r') {
    c = getc(in);
    if (c == '\n')
      buf[n++] = '\n';
    else if (c != EOF)
      ungetc(c, in);
  }
  return n;
}

void print_statistics(const convertSettings &s, const convertCounts &k) {
  if (!s.direct) {
    convert_say(convertMsg::STATS_HEAD);
    const struct {
      const convertText &text;
      unsigned long count;
    } glyphs[] = {{convertMsg::STATS_EXACT, k.exact},
                  {convertMsg::STATS_MULTIPLE, k.multiple},
                  {convertMsg::STATS_USER, k.user_default},
                  {convertMsg::STATS_BEST, k.best_single}};
    for (const auto &g : glyphs)
      if (g.count) convert_say(g.text, "%5lu", g.count);
    convert_say(convertMsg::STATS_TOTAL, "%5lu", k.exact + k.multiple + k.user_default + k.best_single);
  }
  convert_say(convertMsg::STATS_BYTES, "%lu%lu%lu", k.in_bytes, k.lines, k.out_bytes);
}

// Closes both sides; a failure to write out the rest is an error.
void close_files(const convertFiles &f) {
  if (f.in != stdin) fclose(f.in);
  // Standard output is closed too, since buffered bytes may fail to be written only at this point.
  if (fclose(f.out) != 0) {
    convert_say(convertMsg::WRITE_ERROR, "%s", f.out_name.empty() ? "stdout" : f.out_name.c_str());
    exit(1);
  }
}

// Translates one line into out; false when a character had no translation.
bool translate(const std::vector<char> &line, int len, std::vector<char> &out, int *out_len,
               convertCounts &k) {
  // Repeats with a doubled buffer while the output does not fit. From 1024 bytes, sixteen
  // doublings reach the cap of 64 MiB; after that the lack of space ends the program. Counts are
  // added on the attempt that ends the loop, so a retry adds nothing twice.
  for (;;) {
    kcs_errno = 0;
    int n = kcs_translate_bytes(out.data(), static_cast<int>(out.size()), line.data(), len);
    // Under -a a character without a translation stops the call early; the bytes produced before
    // it are kept and counted.
    if (n >= 0 || kcs_errno == KCS_ESTRICT) {
      *out_len = n >= 0 ? n : kcs_output_bytes_processed;
      k.exact += static_cast<unsigned long>(kcs_exact_translations);
      k.multiple += static_cast<unsigned long>(kcs_multiple_translations);
      k.user_default += static_cast<unsigned long>(kcs_user_default_translations);
      k.best_single += static_cast<unsigned long>(kcs_best_single_translations);
      k.in_bytes += static_cast<unsigned long>(kcs_input_bytes_processed);
      return n >= 0;
    }
    if (kcs_errno == KCS_ENOSPACE && out.size() < (1u << 26)) {
      out.resize(out.size() * 2);
      continue;
    }
    switch (kcs_errno) {
      case KCS_ENOSPACE: convert_say(convertMsg::TRANSLATE_MEMORY); break;
      case KCS_ENOTSET: convert_say(convertMsg::TABLES_NOT_SET); break;
      case KCS_EBADTABLE: convert_say(convertMsg::TABLES_BAD); break;
      case KCS_ENOTFOUND: convert_say(convertMsg::TABLES_NOT_FOUND); break;
      default: convert_say(convertMsg::UNKNOWN_ERROR, "%d", kcs_errno); break;
    }
    exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Opened before the options are read, so that their refusals can use the catalogue's texts.
  convert_open_catalogue(argv[0]);
  convertSettings s;
  read_settings(argc, argv, s);
  convertFiles f;
  open_files(s, f);

  uint16_t country = 1;
  if (const char *c = getenv("COUNTRY"))
    country = static_cast<uint16_t>(atoi(c));
  else if (!s.quiet)
    convert_say(convertMsg::NO_COUNTRY);
  if (!s.direct) {
    choose_tables(s);
    set_library_options(s, country);
  }

  // A piece grows to max_line bytes at most: for a size of 512, 511 read plus either the kept line
  // feed or an inserted carriage return.
  std::vector<char> line(static_cast<size_t>(s.max_line) + 4);
  std::vector<char> out(static_cast<size_t>(s.max_line) * 2);
  if (f.in != stdin) rewind(f.in);
  if (f.out != stdout) rewind(f.out);

  convertCounts k;
  bool warned_8bit = false;
  for (;;) {
    int len = read_piece(f.in, line, s.max_line);
    if (len == 0) break;
    if (s.warn_8bit) {
      for (int i = 0; i < len; ++i) {
        // -7 clears the high bit, and does so before the steps below, which then see 0x8D as a
        // carriage return. The warning is for the first such character only.
        if (!(line[i] & 0x80)) continue;
        line[i] = static_cast<char>(line[i] & 0x7F);
        if (!warned_8bit && !s.quiet) convert_say(convertMsg::EIGHT_BIT);
        warned_8bit = true;
      }
    }
    bool ctl_z_found = false;
    if (s.ctl_z) {
      // The text before the byte is still converted and written; the flag ends the loop after
      // that.
      if (char *z = static_cast<char *>(memchr(line.data(), CTL_Z, static_cast<size_t>(len)))) {
        len = static_cast<int>(z - line.data());
        ctl_z_found = true;
      }
    }
    int removed = 0, inserted = 0;
    // Line ends are changed before translation: ab, CR, LF shrinks from 4 bytes to 3.
    if (s.crlf_to_lf && len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
      line[len - 2] = '\n';
      --len;
      removed = 1;
    } else if (s.lf_to_crlf && len >= 1 && line[len - 1] == '\n' &&
               (len < 2 || line[len - 2] != '\r')) {
      // A line feed that already follows a carriage return never gets here, so no pair is doubled;
      // ab, LF grows from 3 bytes to 4.
      line[len - 1] = '\r';
      line[len++] = '\n';
      inserted = 1;
    }

    const char *result = line.data();
    int result_len = len;
    bool translated = true;
    if (s.direct) {
      k.in_bytes += static_cast<unsigned long>(len - inserted + removed);
    } else {
      translated = translate(line, len, out, &result_len, k);
      // translate counted the changed line. Subtracting 1 from 0 wraps in unsigned arithmetic, and
      // the addition wraps back, so after an insertion the total drops by exactly one.
      k.in_bytes += static_cast<unsigned long>(removed) - static_cast<unsigned long>(inserted);
      result = out.data();
    }
    if (translated) ++k.lines;

    std::string written(result, static_cast<size_t>(result_len));
    // Without -z, a conversion whose name goes from DOS to the host drops every 0x1A byte,
    // wherever it stands, and reading goes on past it. The dropped bytes also leave the exact
    // count.
    if (s.dos_to_unix && !s.ctl_z) {
      size_t before = written.size();
      written.erase(std::remove(written.begin(), written.end(), CTL_Z), written.end());
      unsigned long dropped = before - written.size();
      if (!s.direct) k.exact -= dropped;
    }
    k.out_bytes += written.size();
    if (fwrite(written.data(), 1, written.size(), f.out) != written.size())
      convert_say(convertMsg::WRITE_FAILED);

    // What was translated before the failing character has been passed to fwrite by now.
    // Statistics are printed here even when quiet, and the line number is one past the lines
    // finished.
    if (!translated) {
      convert_say(convertMsg::UNTRANSLATABLE, "%lu", k.lines + 1);
      close_files(f);
      print_statistics(s, k);
      return 1;
    }
    if (ctl_z_found) break;
  }
  if (ferror(f.in)) {
    convert_say(convertMsg::READ_ERROR, "%s", f.in_name.empty() ? "stdin" : f.in_name.c_str());
    close_files(f);
    return 1;
  }
  // Closed before the statistics, so a failed last write exits with status 1 and reports no
  // totals.
  close_files(f);
  if (!s.quiet) print_statistics(s, k);
  return 0;
}
