// Requests that act on a virtual descriptor directly: TIME_DATE and CONSOLE_READ.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include "request/dos_datetime.h"
#include "request/dos_error.h"
#include "request/qpx_log.h"
#include "vdesc_intern.h"
#include "vdesc_table.h"
#include "vxllog.h"

namespace {

// Serves two kinds of request on a table entry: reading or setting a file's timestamp, and the DOS
// console input functions. Timestamps go through the entry's path, so a swapped-out file needs no
// reopening, and DosToUnixTime converts the packed local date and time. Console input needs a live
// descriptor, so it goes through swap_in first. It then reads byte by byte, advances the entry's
// position, and reports that position in the reply.
constexpr long SECONDS_PER_DAY = 86400;
constexpr int DAYS_1970_TO_1980 = 3651;  // with the 1-based day of the month
// Counts for a common year; DosToUnixTime adds the leap day itself for months after February.
constexpr int DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint16_t KEY_CHECK_ANSWER = 255;

enum : int {
  DOS_READ_ECHO = 1,
  DOS_DIRECT_IO = 6,
  DOS_READ_RAW = 7,
  DOS_READ_NOECHO = 8,
  DOS_READ_LINE = 10,
  DOS_KEY_CHECK = 11,
};

// One byte into *c, repeated while interrupted; the read's result.
int read_byte(int fd, char *c) {
  int n;
  do n = static_cast<int>(read(fd, c, 1));
  while (n < 0 && errno == EINTR);
  return n;
}

// Buffered input: a line up to its newline, carriage returns skipped, at most
// limit characters kept and a carriage return after them. The characters kept,
// or -1 on a read error.
int read_line(int fd, int limit, uint8_t *text, uint32_t *position) {
  int kept = 0;
  char c;
  for (;;) {
    int n = read_byte(fd, &c);
    if (n < 0) return -1;
    // End of input ends the line like a newline, keeping what was read so far.
    if (n == 0) break;
    (*position)++;
    if (c == '\n') break;
    if (c == '\r') continue;
    // Characters beyond the limit are still consumed, so the rest of a long line does not turn up
    // in the next read. Input "ab", carriage return, newline with limit 4 stores "ab" and a
    // carriage return, returns 2 and moves the position by 4.
    if (kept < limit) text[kept++] = static_cast<uint8_t>(c);
  }
  text[kept] = '\r';
  return kept;
}

}  // namespace

time_t DosToUnixTime(uint16_t date, uint16_t time) {
  tzset();
  // The date packs years since 1980, month and day; the time packs hours, minutes and two-second
  // units.
  int years = date >> 9, month = (date >> 5) & 0xF, day = date & 0x1F;
  int hour = time >> 11, minute = (time >> 5) & 0x3F, second = 2 * (time & 0x1F);
  int year = 1980 + years;
  int month_index = month >= 1 && month <= 12 ? month - 1 : 0;
  // The term (years + 3) / 4 counts the leap days of earlier years. For 1 March 2000: 7300 + 5 +
  // 59 + 1 + 3651 = 11016, and the leap-year step below makes it 11017 days since 1970.
  long days = 365L * years + (years + 3) / 4 + DAYS_BEFORE_MONTH[month_index] + day +
              DAYS_1970_TO_1980;
  if (year % 4 == 0 && month > 2) days++;
  const int64_t seconds = int64_t{days} * SECONDS_PER_DAY + hour * 3600L + minute * 60L + second + timezone;
  // DOS dates run to 2107: those past the host's time_t are held at its last second.
  constexpr int64_t latest = std::numeric_limits<time_t>::max();
  const bool held = seconds >= latest;
  time_t result = static_cast<time_t>(held ? latest : seconds);
  struct tm local;
  if (!held && localtime_r(&result, &local) != nullptr) {
    // timezone covers standard time only, so daylight saving shows up as an hour's difference.
    // Across midnight it wraps: 23:30 shown as 0:30 gives -23, which also means one hour too late.
    int d = local.tm_hour - hour;
    if (d == 1 || d < -1) result -= 3600;
    else if (d == -1 || d > 1) result += 3600;
  }
  if (dbgEnable & QPX_LOG_COUNTS)
    debug_printf("DosToUnixTime: %d/%d/%d %d:%d:%d %ld %ld\n", years, month, day, hour, minute,
                 second, static_cast<long>(result), static_cast<long>(timezone));
  return result;
}

void time_date(int vDesc, int set, uint16_t time, uint16_t date, qpx_packet *reply) {
  reply->xmitCode = QPX_XMIT_ACK;
  reply->res = RESP_SUCCESS;
  struct stat st;
  if (!vf_valid(vDesc) || !(vfCache[vDesc].flags & FF_INUSE) ||
      stat(vfCache[vDesc].path, &st) != 0) {
    reply->res = RESP_INVALID_FUNCTION;
    return;
  }
  const char *path = vfCache[vDesc].path;
  if (set) {
    struct utimbuf times = {st.st_atime, DosToUnixTime(date, time)};
    // Setting chosen times requires owning the file, while setting the current time needs only
    // write access. A writer who is not the owner thus gets the current time and a success reply.
    if (utime(path, &times) != 0 && utime(path, nullptr) != 0) reply->res = RESP_ACCESS_DENIED;
    return;
  }
  struct tm local;
  time_t mtime = st.st_mtime;
  localtime_r(&mtime, &local);
  reply->date = TmToDosDate(&local);
  reply->time = TmToDosTime(&local);
}

void console_read(int vDesc, int func, int flush, int maxLen, qpx_packet *reply, uint8_t request) {
  reply->xmitCode = QPX_XMIT_NEW;
  // No inode number comes with this request, so 0 turns that check off.
  int fd = swap_in(vDesc, 0);
  if (fd < 0) {
    reply->res = fd == -2 ? RESP_FILDES_INVALID : RESP_INVALID_FUNCTION;
    return;
  }
  vfEntry &e = vfCache[vDesc];
  int fl;
  do fl = fcntl(fd, F_GETFL);
  while (fl < 0 && errno == EINTR);
  if (fl < 0) {
    dos_error(&reply->res, request, nullptr);
    return;
  }
  bool tty = isatty(fd) != 0;
  if (flush && tty) tcflush(fd, TCIFLUSH);

  uint8_t *text = qpx_text(reply);
  int n = 0;
  switch (func) {
    case DOS_READ_ECHO: case DOS_READ_RAW: case DOS_READ_NOECHO:
      n = read_byte(fd, reinterpret_cast<char *>(text));
      if (n < 0) break;
      e.position += static_cast<uint32_t>(n);
      reply->b_cnt = reply->t_cnt = static_cast<uint16_t>(n);
      if (func == DOS_READ_ECHO && tty) reply->attr = 1;
      break;
    case DOS_READ_LINE: {
      // One place is kept for the closing carriage return: maxLen 5 allows 4 characters, so t_cnt
      // is at most 5. A maxLen of 0 is raised to a limit of 0 and stores just the carriage return.
      int limit = maxLen - 1;
      if (limit > static_cast<int>(QPX_TEXT_MAX) - 1) limit = QPX_TEXT_MAX - 1;
      if (limit < 0) limit = 0;
      n = read_line(fd, limit, text, &e.position);
      if (n < 0) break;
      reply->b_cnt = static_cast<uint16_t>(n);
      reply->t_cnt = static_cast<uint16_t>(n + 1);
      if (tty) reply->attr = 1;
      break;
    }
    case DOS_DIRECT_IO: case DOS_KEY_CHECK: {
      bool blocking = !(fl & O_NONBLOCK);
      // Non-blocking mode makes the read return at once when no key is waiting.
      if (blocking && fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        n = -1;
        break;
      }
      if (func == DOS_DIRECT_IO) {
        n = read_byte(fd, reinterpret_cast<char *>(text));
        // No waiting input is an empty answer, not an error.
        if (n < 0 && errno == EAGAIN) n = 0;
        if (n > 0) e.position += static_cast<uint32_t>(n);
        reply->b_cnt = reply->t_cnt = static_cast<uint16_t>(n < 0 ? 0 : n);
      } else {
        reply->b_cnt = KEY_CHECK_ANSWER;
      }
      int err = errno;
      // The flag belongs to the open file, which other descriptors may share, so the former flags
      // are restored. errno is saved around that call for the error branch below.
      if (blocking) fcntl(fd, F_SETFL, fl);
      errno = err;
      break;
    }
    default:
      break;
  }
  if (n < 0) {
    reply->b_cnt = reply->t_cnt = 0;
    dos_error(&reply->res, request, nullptr);
  }
  reply->offset = e.position;
}
