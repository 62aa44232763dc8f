/*
 * Gathers small writes in one buffer and passes them to the host in larger pieces. The buffer
 * belongs to one descriptor at a time: a write for another one flushes it first, and cacheRelease
 * must run before the owner is closed, or held bytes could go to a later file with the same
 * descriptor number. The functions share the state in wc, which is set up at the first cacheWrite.
 */
#include "fs_wcache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vxllog.h"

namespace {

constexpr long CACHE_MIN = 1024;

struct write_cache {
  bool set_up;
  uint32_t size;  // 0: no caching
  uint8_t *buffer;
  int owner;      // host descriptor, -1 when none
  vfEntry *entry;
  uint32_t fill;
};
write_cache wc = {false, 0, nullptr, -1, nullptr, 0};

void set_up() {
  // Set before the setting is read, so that a refused or failed set-up is not tried again at each
  // write.
  wc.set_up = true;
  const char *setting = getenv("QPX_WRITEBUF_SIZE");
  if (setting == nullptr) {
    debug_printf("cacheWrite: No caching requested\n");
    return;
  }
  // Text that is not a number gives 0 and so also means no caching.
  long size = strtol(setting, nullptr, 10);
  if (size < CACHE_MIN) {
    debug_printf("cacheWrite: Ignoring small (%d) cache size setting\n", static_cast<int>(size));
    return;
  }
  debug_printf("cacheWrite: Allocating %d byte cache\n", static_cast<int>(size));
  wc.buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
  if (wc.buffer == nullptr) {
    debug_printf("cacheWrite: Can't allocate buffer, no caching\n");
    return;
  }
  wc.size = static_cast<uint32_t>(size);
}

int write_retry(int fd, const void *data, uint32_t count) {
  int n;
  do n = static_cast<int>(write(fd, data, count));
  while (n < 0 && errno == EINTR);
  return n;
}

// Writes all of it unless the host refuses; the bytes written, or -1.
int write_all(int fd, const uint8_t *data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    int n = write_retry(fd, data + done, count - done);
    if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
    // A write that makes no progress would repeat forever, so it counts as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int>(done);
}

}  // namespace

int cacheOwner() { return wc.fill > 0 ? wc.owner : -1; }
uint32_t cacheHeld() { return wc.fill; }

int cacheFlush() {
  if (wc.owner < 0 || wc.buffer == nullptr || wc.fill == 0) {
    wc.fill = 0;
    return 1;
  }
  errno = 0;
  int n = write_all(wc.owner, wc.buffer, wc.fill);
  uint32_t written = n > 0 ? static_cast<uint32_t>(n) : 0;
  debug_printf("cacheFlush: Flushed %d (of %d) bytes to %d, errno %d\n", n, static_cast<int>(wc.fill),
               wc.owner, errno);
  // With 4096 bytes held and 3000 written, the other 1096 move to the front and stay for a later
  // flush.
  if (written > 0) memmove(wc.buffer, wc.buffer + written, wc.fill - written);
  wc.fill -= written;
  if (wc.fill != 0 && errno == 0) errno = ENOSPC;
  return wc.fill == 0 ? 1 : 0;
}

int cacheRelease(int fd) {
  if (wc.owner != fd) return 1;
  int ok = cacheFlush();
  if (!ok) {
    // The held bytes never reached the file: the recorded position goes back
    // to what the host has.
    int err = errno;
    // The position already counts the held bytes: 5000 with 1096 unwritten goes back to 3904.
    if (wc.entry != nullptr) wc.entry->position -= wc.fill;
    errno = err;
  }
  wc.owner = -1;
  wc.entry = nullptr;
  wc.fill = 0;
  return ok;
}

int cacheWrite(qpx_conn *, vfEntry *entry, int fd, const void *data, uint32_t count) {
  if (!wc.set_up) set_up();
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  if (wc.size == 0) return write_retry(fd, bytes, count);
  if (wc.owner != fd && wc.fill > 0 && !cacheFlush()) {
    debug_printf("cacheWrite: Can't flush old desc\n");
    return -1;
  }
  wc.owner = fd;
  wc.entry = entry;
  // Flushing before the new data is taken keeps the bytes in file order.
  if (wc.size - wc.fill < count && !cacheFlush()) return -1;
  // Such a count never fits, so the line above has emptied the buffer and a direct write cannot
  // overtake held data.
  if (count > wc.size) return write_all(fd, bytes, count);
  debug_printf("cacheWrite:  Copied %d bytes to cache offset %d\n", static_cast<int>(count),
               static_cast<int>(wc.fill));
  memcpy(wc.buffer + wc.fill, bytes, count);
  wc.fill += count;
  if (wc.fill == wc.size && !cacheFlush()) {
    // The part of this packet that did not reach the file is not taken.
    uint32_t taken = wc.fill < count ? count - wc.fill : 0;
    // With size 4096, 3000 held and 1096 added, a flush that leaves 596 gives 500 taken and
    // nothing held; one that leaves 2096 gives 0 taken and 1000 older bytes held.
    wc.fill = wc.fill < count ? 0 : wc.fill - count;
    return static_cast<int>(taken);
  }
  return static_cast<int>(count);
}

// Held bytes are dropped without being written, so flush first if they matter.
void cacheReset() {
  free(wc.buffer);
  wc = {false, 0, nullptr, -1, nullptr, 0};
}
