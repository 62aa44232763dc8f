// A fake OSS device: a library that the program under test links or has
// preloaded. It takes open(2) of "/dev/dsp" (the descriptor is one of
// /dev/null, so poll finds it writable), answers the OSS requests on it from
// a script and records every request and every byte written to it; every
// other call goes on to the C library.
//
// Script (environment, read at each request):
//   FAKE_OSS_SPACE     "FRAGMENTS:FRAGSIZE", the free space GETOSPACE answers (16:256)
//   FAKE_OSS_BLKSIZE   what GETBLKSIZE answers (256)
//   FAKE_OSS_RATES     "LOW:HIGH", the range SPEED chooses the rate within (4000:48000)
//   FAKE_OSS_FORMATS   what GETFMTS answers, hexadecimal (AFMT_U8 | AFMT_S16_LE)
//   FAKE_OSS_CHANNELS  the most channels STEREO and CHANNELS choose (2)
//   FAKE_OSS_FAIL      requests that fail with EIO, by name ("open", "write", "SPEED", ...)
// Record:
//   FAKE_OSS_LOG       a line per request: "open", "RESET", "SETFMT 16", "SPEED 22050",
//                      "SETFRAGMENT 0x00560008", "GETOSPACE", "write 768", "close", ...
//   FAKE_OSS_DATA      the bytes written, in order
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using open_fn = int (*)(const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);
using write_fn = ssize_t (*)(int, const void *, size_t);
using close_fn = int (*)(int);

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

constexpr int kMaxDevices = 8;
int devices[kMaxDevices] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool is_device(int fd) {
  for (int d : devices)
    if (fd >= 0 && d == fd) return true;
  return false;
}

void forget_device(int fd) {
  for (int &d : devices)
    if (d == fd) d = -1;
}

bool remember_device(int fd) {
  for (int &d : devices)
    if (d < 0) return (d = fd), true;
  return false;
}

void append(const char *setting, const void *bytes, size_t count) {
  const char *path = getenv(setting);
  if (!path) return;
  int fd = next<open_fn>("open")(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  next<write_fn>("write")(fd, bytes, count);
  next<close_fn>("close")(fd);
}

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...) {
  char line[128];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
  line[n] = '\n';
  append("FAKE_OSS_LOG", line, size_t(n) + 1);
}

bool fails(const char *name) {
  const char *list = getenv("FAKE_OSS_FAIL");
  if (!list) return false;
  size_t len = strlen(name);
  for (const char *p = list; (p = strstr(p, name)); p += len)
    if ((p == list || p[-1] == ',') && (p[len] == ',' || p[len] == '\0')) return true;
  return false;
}

int setting(const char *name, int fallback, int base = 10) {
  const char *v = getenv(name);
  return v && *v ? int(strtol(v, nullptr, base)) : fallback;
}

// "A:B" of a setting, or the fallbacks.
void pair(const char *name, int *a, int *b) {
  const char *v = getenv(name);
  if (v && *v) sscanf(v, "%d:%d", a, b);
}

// How a request's input value is recorded.
enum class Input { none, decimal, hex };
struct Request {
  unsigned long number;
  const char *name;
  Input input;
};
const Request kRequests[] = {
    {SNDCTL_DSP_RESET, "RESET", Input::none},          {SNDCTL_DSP_SETFMT, "SETFMT", Input::decimal},
    {SNDCTL_DSP_STEREO, "STEREO", Input::decimal},     {SNDCTL_DSP_SPEED, "SPEED", Input::decimal},
    {SNDCTL_DSP_SETFRAGMENT, "SETFRAGMENT", Input::hex}, {SNDCTL_DSP_GETBLKSIZE, "GETBLKSIZE", Input::none},
    {SNDCTL_DSP_GETOSPACE, "GETOSPACE", Input::none},  {SNDCTL_DSP_GETFMTS, "GETFMTS", Input::none},
    {SNDCTL_DSP_CHANNELS, "CHANNELS", Input::decimal},
};

int clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// The device's answer to a request; -1 with errno when it fails.
int answer(const Request &r, void *arg) {
  int *value = static_cast<int *>(arg);
  if (r.input == Input::decimal) record("%s %d", r.name, *value);
  else if (r.input == Input::hex) record("%s 0x%08x", r.name, unsigned(*value));
  else record("%s", r.name);
  if (fails(r.name)) {
    errno = EIO;
    return -1;
  }
  int channels = setting("FAKE_OSS_CHANNELS", 2);
  switch (r.number) {
    case SNDCTL_DSP_STEREO: *value = clamp(*value, 0, channels - 1); break;
    case SNDCTL_DSP_CHANNELS: *value = clamp(*value, 1, channels); break;
    case SNDCTL_DSP_SPEED: {
      int low = 4000, high = 48000;
      pair("FAKE_OSS_RATES", &low, &high);
      *value = clamp(*value, low, high);
      break;
    }
    case SNDCTL_DSP_GETBLKSIZE: *value = setting("FAKE_OSS_BLKSIZE", 256); break;
    case SNDCTL_DSP_GETFMTS: *value = setting("FAKE_OSS_FORMATS", AFMT_U8 | AFMT_S16_LE, 16); break;
    case SNDCTL_DSP_GETOSPACE: {
      int fragments = 16, fragsize = 256;
      pair("FAKE_OSS_SPACE", &fragments, &fragsize);
      auto *space = static_cast<audio_buf_info *>(arg);
      *space = audio_buf_info{fragments, fragments, fragsize, fragments * fragsize};
      break;
    }
    default: break;
  }
  return 0;
}

int open_device(const char *path, int flags, va_list ap, const char *real_name) {
  mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(ap, int)) : 0;
  if (strcmp(path, "/dev/dsp") != 0) return next<open_fn>(real_name)(path, flags, mode);
  record("open");
  if (fails("open")) {
    errno = ENODEV;
    return -1;
  }
  int fd = next<open_fn>("open")("/dev/null", O_WRONLY);
  if (fd >= 0 && !remember_device(fd)) {
    next<close_fn>("close")(fd);
    errno = EBUSY;
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_device(path, flags, ap, "open");
  va_end(ap);
  return fd;
}

int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_device(path, flags, ap, "open64");
  va_end(ap);
  return fd;
}

int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (!is_device(fd)) return next<ioctl_fn>("ioctl")(fd, request, arg);
  for (const Request &r : kRequests)
    if (r.number == request) return answer(r, arg);
  record("ioctl 0x%lx", request);
  errno = EINVAL;
  return -1;
}

ssize_t write(int fd, const void *bytes, size_t count) {
  if (!is_device(fd)) return next<write_fn>("write")(fd, bytes, count);
  record("write %zu", count);
  if (fails("write")) {
    errno = EIO;
    return -1;
  }
  append("FAKE_OSS_DATA", bytes, count);
  return ssize_t(count);
}

int close(int fd) {
  if (is_device(fd)) {
    record("close");
    forget_device(fd);
  }
  return next<close_fn>("close")(fd);
}

}  // extern "C"
