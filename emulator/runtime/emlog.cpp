/*
 * Collects formatted lines in a buffer and writes them to the one file described by log_file.
 * emLogOpen fills that state, emLog appends and emLogFlush writes out. A trace build flushes after
 * each line, while a release build waits for a full buffer, emLogEnd or emLogClose. Without an
 * open file, emLog drops its line.
 */
#include "emlog.h"

#include <stdarg.h>

#include "build_kind.h"
#include "format.h"
#include "strings.h"
#include "syscalls.h"

uint32_t emTraceMask;

namespace {

constexpr uint32_t kPathBytes = 125;  // the parameter block's 124 and a NUL
constexpr uint32_t kLineBytes = 512;

// Zero-initialised, so the image needs no constructor for it; fd -1 is no log.
struct LogFile {
  int fd;
  uint64_t dev, ino;
  char path[kPathBytes];
  uint32_t used;
  char buffer[2048];
};
LogFile log_file{-1, 0, 0, {}, 0, {}};

bool same_file(const emrt::em_stat64& st) {
  return (st.st_mode & emrt::EM_S_IFMT) == emrt::EM_S_IFREG && st.st_dev == log_file.dev &&
         st.st_ino == log_file.ino;
}

void append(const char* text, uint32_t n) {
  // A flush sets used to 0 even when writing fails, so the copy below fits after the clamp.
  if (log_file.used + n > sizeof log_file.buffer) emLogFlush();
  if (n > sizeof log_file.buffer) n = sizeof log_file.buffer;
  emrt::memcpy(log_file.buffer + log_file.used, text, n);
  log_file.used += n;
}

}  // namespace

bool emLogOpen(const char* path) {
  using namespace emrt;
  emLogClose();
  int fd = open(path, EM_O_RDWR | EM_O_CREAT | EM_O_NOFOLLOW | EM_O_CLOEXEC, 0600);
  if (fd < 0) return false;
  em_stat64 st;
  // These checks come before ftruncate in the condition, so a file that is not regular or has
  // another owner keeps its content.
  if (fstat64(fd, &st) != 0 || (st.st_mode & EM_S_IFMT) != EM_S_IFREG || st.st_uid != geteuid() ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  log_file.fd = fd;
  log_file.dev = st.st_dev;
  log_file.ino = st.st_ino;
  strlcpy(log_file.path, path, sizeof log_file.path);
  log_file.used = 0;
  return true;
}

bool emLogIsOpen() { return log_file.fd >= 0; }
int emLogFd() { return log_file.fd; }

void emLog(const char* fmt, ...) {
  if (log_file.fd < 0) return;
  char line[kLineBytes];
  va_list args;
  va_start(args, fmt);
  int n = emrt::vformat(line, sizeof line, fmt, args);
  va_end(args);
  // A line too long for the buffer is cut: a result of 600 appends 511 bytes, without the NUL.
  append(line, n < int(sizeof line) ? uint32_t(n) : uint32_t(sizeof line - 1));
  if (kTraceBuild) {
    emLogFlush();
    if (emTraceMask & EM_TRACE_FSYNC) emrt::fsync(log_file.fd);
  }
}

void emLogFlush() {
  if (log_file.fd < 0) return;
  for (uint32_t done = 0; done < log_file.used;) {
    int32_t n = emrt::write(log_file.fd, log_file.buffer + done, log_file.used - done);
    // A short write continues with the rest; an error or 0 gives the rest up.
    if (n <= 0) break;
    done += uint32_t(n);
  }
  log_file.used = 0;
}

int32_t emLogEnd() {
  if (log_file.fd < 0) return -1;
  emLogFlush();
  return emrt::lseek(log_file.fd, 0, emrt::EM_SEEK_END);
}

void emLogRemove() {
  if (log_file.fd < 0) return;
  emrt::em_stat64 st;
  // Unlinks only if the path still names the opened file. Needs the log open, so call it before
  // emLogClose.
  if (emrt::lstat64(log_file.path, &st) == 0 && same_file(st)) emrt::unlink(log_file.path);
}

void emLogClose() {
  if (log_file.fd < 0) return;
  emLogFlush();
  emrt::close(log_file.fd);
  log_file.fd = -1;
}
