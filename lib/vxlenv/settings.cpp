// Settings from the environment and from name=value files, the system's
// directories and the user's home directory.
#include "vxlenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Cache cell value of a file that is missing or unusable.
char unusable_file_marker;
// Its address sets "tried and failed" apart from null, "not read yet", so a bad file is read and
// warned about once per cache.
char *const UNUSABLE = &unusable_file_marker;

vexalEnvCache defaults_cache;
vexalEnvCache version_cache;

// Reads the whole file; nullptr when it cannot be read or has the wrong size.
char *read_env_file(const char *path, long *length) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  off_t len = lseek(fd, 0, SEEK_END);
  if (len < VEXAL_ENVFILE_MIN || len > VEXAL_ENVFILE_MAX) {
    if (len >= 0) {
      if (len > 4)
        fprintf(stderr, "WARNING: %s is invalid (too large, %d).\n", path, static_cast<int>(len));
      else
        fprintf(stderr, "WARNING: %s is invalid (too small, %d).\n", path, static_cast<int>(len));
      fprintf(stderr, "Not using it.\n");
    }
    close(fd);
    return nullptr;
  }
  // Two spare bytes: one ends a last line that has no newline, one is the empty entry closing the
  // list. "A=1" has length 3 and compact_entries writes zeros at 3 and 4.
  char *buf = static_cast<char *>(malloc(len + 2));
  long got = 0;
  if (buf && lseek(fd, 0, SEEK_SET) == 0) {
    while (got < len) {
      ssize_t n = read(fd, buf + got, len - got);
      // An error or early end leaves got short of len, and the partial buffer is discarded below.
      if (n <= 0) break;
      got += n;
    }
  }
  close(fd);
  if (!buf || got != len) {
    free(buf);
    return nullptr;
  }
  buf[len] = '\0';
  *length = len;
  return buf;
}

// Turns the file's lines into NUL-ended entries, ended by an empty entry.
void compact_entries(char *buf, long len) {
  // Works in place: each byte read writes at most one, so out never passes in. The lines A="x y" z
  // and B=2 become "A=x y", "B=2" and the empty entry; what follows the closing quote is dropped.
  enum class In { name, after_equals, value, rest_of_line } state = In::name;
  char quote = 0;
  long out = 0, entry_start = 0;
  for (long in = 0; in < len; ++in) {
    char c = buf[in];
    if (c == '\n') {
      // A blank line must leave no entry, since an empty one would end the list early.
      if (out > entry_start) buf[out++] = '\0';
      entry_start = out;
      state = In::name;
      quote = 0;
      continue;
    }
    if (c == '\r') continue;
    switch (state) {
      case In::name:
        buf[out++] = c;
        if (c == '=') state = In::after_equals;
        break;
      case In::after_equals:
        // A quote counts as opening only right after the '=', and only the same character closes
        // it.
        if (c == '"' || c == '\'')
          quote = c;
        else
          buf[out++] = c;
        state = In::value;
        break;
      case In::value:
        if (quote && c == quote)
          state = In::rest_of_line;
        else
          buf[out++] = c;
        break;
      case In::rest_of_line:
        break;
    }
  }
  if (out > entry_start) buf[out++] = '\0';
  buf[out] = '\0';
}

// The '=' test keeps "HOM" from matching "HOME=". With duplicates the first entry wins. The result
// points into the cached buffer, so callers must not free it.
const char *lookup_entry(const char *entries, const char *name) {
  size_t name_len = strlen(name);
  for (const char *e = entries; *e; e += strlen(e) + 1)
    if (strncmp(e, name, name_len) == 0 && e[name_len] == '=') return e + name_len + 1;
  return nullptr;
}

// Directory setting answered once: the value when accessible, the default when unset.
struct dirSetting {
  const char *name;
  const char *default_dir;
  bool known;
  const char *answer;
};

dirSetting var_dir = {"VARVEXAL", VEXAL_DEFAULT_VARVEXAL, false, nullptr};
dirSetting static_dir = {"STATICVEXAL", VEXAL_DEFAULT_STATICVEXAL, false, nullptr};

// A set but inaccessible directory answers null, not the default. That null is remembered too, so
// later changes to the environment or the directory go unseen.
const char *resolve_dir(dirSetting &d) {
  if (!d.known) {
    const char *value = getVexalEnv(d.name);
    if (!value)
      d.answer = d.default_dir;
    else
      d.answer = access(value, R_OK | X_OK) == 0 ? value : nullptr;
    d.known = true;
  }
  return d.answer;
}

bool usable_dir(const char *dir) { return dir && dir[0] == '/' && access(dir, R_OK | X_OK) == 0; }

std::string *home_dir;

}  // namespace

const char *getVexalEnvFile(const char *name, const char *path, vexalEnvCache *cache) {
  // Once the cache is filled, path is no longer looked at, so each file needs a cache of its own.
  if (!name || !path || !cache || *cache == UNUSABLE) return nullptr;
  if (!*cache) {
    long len = 0;
    char *buf = read_env_file(path, &len);
    if (!buf) {
      *cache = UNUSABLE;
      return nullptr;
    }
    compact_entries(buf, len);
    *cache = buf;
  }
  return lookup_entry(*cache, name);
}

const char *getVexalEnv(const char *name) {
  if (!name) return nullptr;
  // Looks at no more than one byte past the limit, enough to tell that a name is too long.
  size_t len = strnlen(name, VEXAL_ENV_NAME_MAX + 1);
  if (len < 1 || len > VEXAL_ENV_NAME_MAX) return nullptr;
  // The environment wins over the defaults file, even with an empty value.
  if (const char *value = getenv(name)) return value;
  return getVexalEnvFile(name, VEXAL_DEFAULTS_FILE, &defaults_cache);
}

const char *getVARVEXAL() { return resolve_dir(var_dir); }

const char *getSTATICVEXAL() { return resolve_dir(static_dir); }

const char *getVexalVersion(const char *name) {
  static std::string *path;
  if (!path) {
    const char *dir = getVARVEXAL();
    if (!dir) return nullptr;
    // Never freed, as the path serves each later call.
    path = new std::string(std::string(dir) + "/" + VEXAL_VERSION_FILE);
  }
  return getVexalEnvFile(name, path->c_str(), &version_cache);
}

// The first answer is kept for the process. HOME must be absolute and accessible, otherwise "/" is
// taken, and VEXAL_ROOT_HOME may replace "/" under the same conditions.
const char *get_env_HOME() {
  if (!home_dir) {
    const char *home = getenv("HOME");
    if (!usable_dir(home)) home = "/";
    if (strcmp(home, "/") == 0) {
      const char *root_home = getVexalEnv("VEXAL_ROOT_HOME");
      if (usable_dir(root_home)) home = root_home;
    }
    std::string h(home);
    // Callers append "/name", so "/u/" is stored as "/u", while "/" alone stays.
    if (h.size() > 1 && h.back() == '/') h.pop_back();
    home_dir = new std::string(h);
  }
  return home_dir->c_str();
}

int get_env_HOME_len() { return static_cast<int>(strlen(get_env_HOME())); }
