/*
 * Reads and rewrites four NAME=VALUE entries of a defaults file. An entry's index in kNames links
 * the parts: entryOfLine finds it, valueOf picks the value for it, and the arrays of entries
 * already met are indexed by it. Saving checks the values, reads the old file with its mode and
 * owner, builds the new text in memory and moves a finished temporary file over the path, so a
 * reader finds either the old or the new contents.
 */
#include "locale_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "locale_data.h"

namespace {

// The entries in the order in which missing ones are added.
constexpr const char *kNames[] = {"COUNTRY", "KEYB", "CODEPAGE", "WIN_CODESET"};

// The case numbers follow the order of kNames; a change there needs the same change here and in
// readLocaleDefaults.
const std::string &valueOf(const LocaleValues &v, int entry) {
  switch (entry) {
    case 0: return v.country;
    case 1: return v.keyboard;
    case 2: return v.codepage;
    default: return v.win_codeset;
  }
}

// The entry the line sets (its name at the start, then "="), or -1.
int entryOfLine(const std::string &line) {
  for (int e = 0; e < 4; ++e) {
    size_t n = strlen(kNames[e]);
    // The "=" must follow directly, so "KEYB2=us" and "KEYB =us" are other lines. The size test
    // comes before line[n] is read.
    if (line.compare(0, n, kNames[e]) == 0 && line.size() > n && line[n] == '=') return e;
  }
  return -1;
}

bool digitsOnly(const std::string &s, size_t from, size_t max) {
  // Refuses a value with no digits, such as "pc" alone, and keeps the subtraction from wrapping.
  if (s.size() <= from || s.size() - from > max) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool pcName(const std::string &s) { return s.compare(0, 2, "pc") == 0 && digitsOnly(s, 2, 4); }

// The number of a code page or code set value, with or without "pc".
int pcNumber(const std::string &value) {
  size_t from = value.compare(0, 2, "pc") == 0 ? 2 : 0;
  // "pc850" and "850" both give 850; a value without leading digits gives 0.
  return atoi(value.c_str() + from);
}

// The value as the defaults lookup reads it: a quoted value up to its closing quote.
std::string unquoted(const std::string &value) {
  if (value.empty() || (value[0] != '"' && value[0] != '\'')) return value;
  size_t end = value.find(value[0], 1);
  // "us" in quotes followed by more text yields us; without a closing quote the rest of the line
  // is taken.
  return value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The old file's text, mode and owner; a missing file is empty, 0644, root.
bool readOld(const char *path, std::string *text, struct stat *st) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return false;
    // The zeroed record also sets user and group 0, which saveLocaleDefaults later hands to
    // fchown.
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    return true;
  }
  // The reason is held in a variable because close may change errno. Anything but a regular file
  // counts as EINVAL.
  int failure = fstat(fd, st) != 0 ? errno : (S_ISREG(st->st_mode) ? 0 : EINVAL);
  if (failure) {
    close(fd);
    errno = failure;
    return false;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string directoryOf(const char *path) {
  // "/etc/x" gives "/etc", "/x" gives "/" and "x" gives ".".
  const char *slash = strrchr(path, '/');
  if (!slash) return ".";
  return slash == path ? "/" : std::string(path, slash);
}

}  // namespace

bool readLocaleDefaults(const char *path, LocaleDefaults *defaults) {
  std::ifstream in(path);
  if (!in) return false;
  *defaults = LocaleDefaults();
  bool seen[4] = {};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int e = entryOfLine(line);
    // A later line of the same name is ignored even when the first one had an empty value.
    if (e < 0 || seen[e]) continue;
    seen[e] = true;
    std::string value = unquoted(line.substr(strlen(kNames[e]) + 1));
    switch (e) {
      case 0: defaults->country = atoi(value.c_str()); break;
      case 1: defaults->keyboard = value; break;
      case 2: defaults->codepage = pcNumber(value); break;
      default: defaults->win_codeset = pcNumber(value); break;
    }
  }
  return true;
}

bool localeValuesValid(const LocaleValues &v) {
  return (v.country.empty() || digitsOnly(v.country, 0, 5)) &&
         (v.keyboard.empty() || validKeyboardName(v.keyboard)) && (v.codepage.empty() || pcName(v.codepage)) &&
         (v.win_codeset.empty() || pcName(v.win_codeset));
}

std::string rewriteLocaleDefaults(const std::string &text, const LocaleValues &values) {
  std::string out;
  bool present[4] = {};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(start, stop - start);
    int e = entryOfLine(line);
    if (e >= 0) {
      // An entry that occurs twice has both lines rewritten, so they agree whichever one a reader
      // takes.
      present[e] = true;
      // The carriage return is part of the line being replaced and must be put back to keep its
      // line ending.
      bool cr = !line.empty() && line.back() == '\r';
      out += std::string(kNames[e]) + "=" + valueOf(values, e) + (cr ? "\r" : "");
    } else {
      out += line;
    }
    if (end != std::string::npos) out += '\n';
    start = stop + 1;
  }
  for (int e = 0; e < 4; ++e) {
    if (present[e]) continue;
    // Ends an unfinished last line first; otherwise "A=1" would run on as "A=1COUNTRY=49".
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += std::string(kNames[e]) + "=" + valueOf(values, e) + "\n";
  }
  return out;
}

int saveLocaleDefaults(const char *path, const LocaleValues &values) {
  // The accepted forms contain no line break, so a value cannot add a line of its own to the file.
  if (!localeValuesValid(values)) {
    errno = EINVAL;
    return -1;
  }
  std::string old;
  struct stat st;
  if (!readOld(path, &old, &st)) return -1;
  std::string text = rewriteLocaleDefaults(old, values);
  std::string dir = directoryOf(path);
  // The temporary file sits in the same directory because rename cannot cross file systems.
  std::string temp = dir + "/.vexal.XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return -1;
  // mkstemp creates the file for its owner alone, so mode and owner are set before it takes the
  // old name. The fsync comes before the rename so that the name does not point to unwritten data
  // after a crash.
  bool ok = fchmod(fd, st.st_mode & 07777) == 0 && fchown(fd, st.st_uid, st.st_gid) == 0 && writeAll(fd, text) &&
            fsync(fd) == 0;
  int saved = errno;
  // A failing close counts as a write error, but an earlier error keeps its errno.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  // The new file is already in place here, so a failure to sync the directory is not reported.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}
