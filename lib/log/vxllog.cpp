// The program's log stream: specification parsing, opening, rotation.
#include "vxllog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vxlenv.h"

namespace {

logState state = {nullptr, nullptr, 0, "", -1, nullptr, nullptr, 0};
// Until log_setup sets this, the stream and mask pointers in state are null, so the other log
// functions test it before following them.
bool set_up;

// Moves p past the next ':' (or to the end).
const char *past_colon(const char *p) {
  const char *colon = strchr(p, ':');
  return colon ? colon + 1 : p + strlen(p);
}

// Copies a name field: at most LOG_NAME_MAX characters, up to ':' or the end.
void copy_name_field(const char *p, char *name_buf, int name_size) {
  // One byte of the buffer is kept for the NUL, so name_size must be at least 1; log_parse checks
  // that beforehand.
  int limit = name_size - 1 < LOG_NAME_MAX ? name_size - 1 : LOG_NAME_MAX;
  int n = 0;
  while (p[n] && p[n] != ':' && n < limit) {
    name_buf[n] = p[n];
    ++n;
  }
  name_buf[n] = '\0';
}

// An existing path that must not be written as a log: not a regular file of
// the real user, or a symbolic link.
bool refused_log_path(const char *path) {
  struct stat st;
  // lstat looks at a link itself rather than its target, which is how links fail the regular-file
  // test. A path that does not exist is not refused, so a new log can be created.
  if (lstat(path, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || st.st_uid != getuid();
}

}  // namespace

void log_parse(const char *setting, const char *default_file, uint32_t default_mask,
               char *name_buf, int name_size, uint32_t *mask_out, int *later_out) {
  *mask_out = default_mask;
  *later_out = 0;
  if (name_size <= 0) return;
  // The default name goes in first, so a setting that holds just a mask keeps it.
  snprintf(name_buf, name_size, "%s", default_file ? default_file : "");
  const char *spec = getVexalEnv(setting);
  if (!spec) return;

  bool with_pid = false;
  int fields = 0;
  const char *p = spec;
  // Reads up to two fields, mask and name in either order; the '_' and '+' marks do not count as
  // fields. "+_3:@a.log" sets later, asks for the process number, and gives mask 3 and the name
  // "a.log" under the home directory.
  while (fields < 2) {
    char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      unsigned int mask = 0;
      sscanf(p, "%x", &mask);
      *mask_out = mask;
      p = past_colon(p);
      ++fields;
    } else if (c == '/' || c == '@') {
      // '@' marks a name relative to the home directory, so the slashes after it are dropped;
      // otherwise the name would pass for an absolute one below.
      if (c == '@') {
        ++p;
        while (*p == '/') ++p;
      }
      copy_name_field(p, name_buf, name_size);
      p = past_colon(p);
      ++fields;
    } else if (c == '-') {
      // An empty name makes log_on use stderr.
      name_buf[0] = '\0';
      p = past_colon(p);
      ++fields;
    } else if (c == '_') {
      with_pid = true;
      ++p;
    } else if (c == '+') {
      *later_out = 1;
      ++p;
    } else {
      break;
    }
  }
  if (name_buf[0] == '\0') return;

  std::string name(name_buf);
  if (name[0] != '/') {
    std::string home(get_env_HOME());
    // The 2 covers the joining slash and the NUL. A name that does not fit is given up together
    // with the mask, not cut short to some other path.
    if (home.size() + name.size() + 2 >= static_cast<size_t>(name_size)) {
      *mask_out = 0;
      name_buf[0] = '\0';
      return;
    }
    // A home of "/" adds nothing, which avoids a name that begins with "//".
    name = (home == "/" ? std::string() : home) + "/" + name;
  }
  if (with_pid) {
    std::string with = name + std::to_string(getpid());
    // The process number is left out when it does not fit; "/tmp/x" with process 42 becomes
    // "/tmp/x42".
    if (with.size() + 1 <= static_cast<size_t>(name_size)) name = with;
  }
  snprintf(name_buf, name_size, "%s", name.c_str());
}

void log_setup(const char *setting, const char *default_file, uint32_t default_mask,
               FILE **stream_var, uint32_t *mask_var, logChangeCallback callback,
               const char *prog_name) {
  state.stream_var = stream_var;
  state.mask_var = mask_var;
  state.log_change_callback = callback;
  state.save_prog_name = prog_name;
  set_up = true;
  if (!getVexalEnv(setting)) {
    *stream_var = nullptr;
    *mask_var = 0;
    return;
  }
  const char *max_size = getVexalEnv(LOG_MAX_SIZE_SETTING);
  state.max_log_size = max_size ? static_cast<int32_t>(strtol(max_size, nullptr, 10)) : -1;
  // Zero and unset both become -1, which log_flush takes as no size limit.
  if (state.max_log_size == 0) state.max_log_size = -1;
  int later = 0;
  log_parse(setting, default_file, default_mask, state.save_file_name,
            sizeof state.save_file_name, &state.save_log_mask, &later);
  // The name and mask are already saved in state, so a later log_on can open the log.
  if (later) {
    *stream_var = nullptr;
    *mask_var = 0;
    return;
  }
  log_on();
}

void log_on() {
  if (!set_up) return;
  // With the stream still open, restoring the mask is enough; no header is written and the
  // callback is not called.
  if (*state.stream_var) {
    *state.mask_var = state.save_log_mask;
    return;
  }
  *state.mask_var = 0;
  FILE *stream = nullptr;
  if (state.save_file_name[0] == '\0') {
    stream = stderr;
  } else if (refused_log_path(state.save_file_name)) {
    // Emptying the name keeps log_flush from rotating this path and sends later openings to
    // stderr.
    state.save_file_name[0] = '\0';
    *state.stream_var = stderr;
    return;
  } else {
    bool created = false;
    // The first opening empties the file; later ones append, so switching the log off and on keeps
    // what was written.
    int flags = O_WRONLY | O_APPEND | (state.open_count == 0 ? O_TRUNC : 0);
    int fd = vexal_open_user_file(state.save_file_name, flags, &created);
    if (fd >= 0) {
      stream = fdopen(fd, "a");
      // When fdopen fails, the descriptor is still ours to close.
      if (!stream) close(fd);
    }
    // The mask was set to 0 above, so a failed opening leaves logging off.
    if (!stream) return;
    ++state.open_count;
  }
  // Unbuffered, so lines reach the file even if the program dies.
  setvbuf(stream, nullptr, _IONBF, 0);
  *state.stream_var = stream;
  *state.mask_var = state.save_log_mask;
  fprintf(stream, "Log of '%s' (mask=%x)\n", state.save_prog_name ? state.save_prog_name : "",
          state.save_log_mask);
  if (state.log_change_callback) state.log_change_callback(1);
}

void log_off() {
  if (!set_up) return;
  *state.mask_var = 0;
  // The callback runs while the stream is still open, with the mask already 0.
  if (state.log_change_callback) state.log_change_callback(0);
  FILE *stream = *state.stream_var;
  if (stream && stream != stderr) fclose(stream);
  *state.stream_var = nullptr;
}

void log_toggle_onoff() {
  if (!set_up) return;
  if (*state.mask_var)
    log_off();
  else
    log_on();
}

void log_flush() {
  if (!set_up || !*state.stream_var || !*state.mask_var) return;
  FILE *stream = *state.stream_var;
  fflush(stream);
  if (state.max_log_size <= 0 || stream == stderr || state.save_file_name[0] == '\0') return;
  long pos = ftell(stream);
  // With a limit of 1000, position 1000 stays and 1001 rotates.
  if (pos <= state.max_log_size) return;
  std::string name(state.save_file_name), backup = name + ".bak";
  // The stream is closed before the move, and log_on then opens the old name afresh. Should the
  // move fail, that opening appends, as open_count is no longer 0. The callback sees a 0 and then
  // a 1.
  log_off();
  vexal_move_user_file(name.c_str(), backup.c_str());
  log_on();
}

FILE **log_get_fpp() { return set_up ? state.stream_var : nullptr; }

void debug_printf(const char *format, ...) {
  // The mask is not consulted here, just the stream.
  if (!set_up || !*state.stream_var) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(*state.stream_var, format, ap);
  va_end(ap);
}
