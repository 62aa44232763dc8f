/*
 * Carries out reads, writes, seeks and size changes on a session's virtual descriptors. A transfer
 * resolves the number to a host descriptor and its table entry, checks the access flag and the
 * record locks, moves the data, advances the entry's recorded position and fills the reply. A long
 * write begins in qpx_seq_write, which writes straight to the file and restarts write_total;
 * later_write then passes each following packet through the write cache, and the last packet
 * flushes it. Reads, seeks, size changes and first packets settle cached data of the same
 * descriptor beforehand, so they work on the file as written.
 */
#include "fs_rw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fs_wcache.h"
#include "fsio_monitor.h"
#include "request/dos_error.h"
#include "rlock/rlock.h"
#include "vdesc_table.h"
#include "vxllog.h"

namespace {

// Set by qpx_seq_write and added to by later_write. There is one total for the process, so the
// packets of one write must not be mixed with those of another.
uint32_t write_total;  // bytes of the current multi-packet write
// Grows to the largest request so far and is kept between reads; conv_size is its capacity.
char *conv_buffer;     // host bytes of a read with text conversion
uint32_t conv_size;

struct io_target {
  int fd;
  vfEntry *entry;
};

// Log lines of the checks before a transfer (nullptr: none).
struct io_logs {
  const char *swap_in;
  const char *valid;
  const char *writable;
  const char *io_start;
};
const io_logs READ_LOGS = {nullptr, nullptr, nullptr, nullptr};
const io_logs SEQ_LOGS = {"qpx_seq_write: swap_in 1 failed; errno = %d\n",
                          "qpx_seq_write: validFid 1 failed; errno = %d\n",
                          "qpx_seq_write: not FF_WRITEable; errno = %d\n",
                          "qpx_seq_write: ioStart 1 failed ; rlockErr = %d\n"};
const io_logs TRUNCATE_LOGS = {nullptr, "qpx_seq_write: validFid 2 failed; errno = %d\n",
                               "qpx_seq_write: not FF_WRITEable 2; errno = %d\n",
                               "qpx_seq_write: ioStart 2 failed ; rlockErr = %d\n"};
const io_logs EXTEND_LOGS = {nullptr, "qpx_seq_write: validFid 3 failed; errno = %d\n",
                             "qpx_seq_write: not FF_WRITEable 3; errno = %d\n",
                             "qpx_seq_write: ioStart 3 failed ; rlockErr = %d\n"};
// Has no io_start line because set_size returns before the lock check when the sizes agree.
const io_logs SAME_SIZE_LOGS = {nullptr, "qpx_seq_write: validFid 2 failed; errno = %d\n",
                                "qpx_seq_write: not FF_WRITEable 3; errno = %d\n", nullptr};
const io_logs MID_LOGS = {"qpx_mid_write: swap_in failed; errno = %d\n",
                          "qpx_mid_write: validFid failed; errno = %d\n",
                          "qpx_mid_write: not FF_WRITEable; errno = %d\n",
                          "qpx_mid_write: ioStart failed ; rlockErr = %d\n"};
const io_logs END_LOGS = {"qpx_mid_write: swap_in failed; errno = %d\n",
                          "qpx_end_write: validFid failed; errno = %d\n",
                          "qpx_end_write: not FF_WRITEable; errno = %d\n",
                          "qpx_end_write: ioStart failed ; rlockErr = %d\n"};

void log_errno(const char *line, int value) {
  if (line != nullptr) debug_printf(line, value);
}

// The host descriptor of vDesc; -1 with res set.
int host_fd(int vDesc, qpx_packet *reply, const char *log) {
  int fd = swap_in(vDesc, 0);
  if (fd < 0) {
    log_errno(log, errno);
    // Only -2 from swap_in is reported as a bad descriptor; other negative results count as denied
    // access. position_at does not make this distinction.
    reply->res = fd == -2 ? RESP_FILDES_INVALID : RESP_ACCESS_DENIED;
  }
  return fd;
}

// The entry of this session, readable or writable; nullptr with res set.
vfEntry *entry_for(int vDesc, bool write, qpx_packet *reply, const io_logs &logs) {
  vfEntry *e = validFid(vDesc, getMyPid());
  if (e == nullptr) {
    log_errno(logs.valid, errno);
    reply->res = RESP_FILDES_INVALID;
  } else if (!(e->flags & (write ? FF_WRITEABLE : FF_READABLE))) {
    log_errno(logs.writable, errno);
    reply->res = RESP_ACCESS_DENIED;
    e = nullptr;
  }
  return e;
}

// Host descriptor and entry of vDesc for a transfer; false with res set.
bool io_target_of(int vDesc, bool write, qpx_packet *reply, const io_logs &logs, io_target *t) {
  t->fd = host_fd(vDesc, reply, logs.swap_in);
  if (t->fd < 0) return false;
  t->entry = entry_for(vDesc, write, reply, logs);
  return t->entry != nullptr;
}

bool exempt(const vfEntry *e) { return (e->flags & FF_NOLOCK) != 0; }

// Record-lock check of a transfer; false with LOCK_VIOLATION.
bool io_start(const vfEntry *e, const qpx_packet *req, uint32_t offset, uint32_t count,
              qpx_packet *reply, const io_logs &logs) {
  // After a true result the caller must reach io_end on every path, error paths included. Entries
  // with FF_NOLOCK skip both calls, so the pair stays balanced.
  if (exempt(e) || ioStart(e->openIndex, req->pid, offset, count) == 0) return true;
  log_errno(logs.io_start, rlockErr);
  reply->res = RESP_LOCK_VIOLATION;
  return false;
}
void io_end(const vfEntry *e) {
  if (!exempt(e)) ioEnd();
}

// Data held in the write cache for fd goes to the file before anything else
// touches it; false with errno set when it cannot.
bool settle_cache(int fd) { return cacheOwner() != fd || cacheFlush(); }

// A data write that the host took only in part, or not at all.
void write_failure(qpx_packet *reply, uint8_t req) {
  if (errno == ENOSPC || errno == EDQUOT) reply->res = RESP_DISK_FULL;
  else dos_error(&reply->res, req, nullptr);
}

int read_retry(int fd, void *buffer, uint32_t count) {
  int n;
  do n = static_cast<int>(read(fd, buffer, count));
  while (n < 0 && errno == EINTR);
  return n;
}

// Reads up to half the count and converts it to DOS text in the regions; the
// host bytes read (-1 on failure), the converted count in *out.
int read_converted(int fd, const edds *data, uint32_t count, vfEntry *e, uint32_t *out) {
  // Only half the count is read because conversion can lengthen the text, as when one line feed
  // becomes two characters. A count of 200 reads at most 100 host bytes; a count of 1 still reads
  // 1, so the read makes progress.
  uint32_t want = count / 2 > 0 ? count / 2 : 1;
  if (want > conv_size) {
    char *grown = static_cast<char *>(realloc(conv_buffer, want));
    // Distinct from a failed read: nothing has been taken from the file yet, so qpx_read can fall
    // back to its unconverted path.
    if (grown == nullptr) return -2;
    conv_buffer = grown;
    conv_size = want;
  }
  int n = read_retry(fd, conv_buffer, want);
  if (n <= 0) {
    *out = 0;
    return n;
  }
  int c = vds_sovan_u2d(data, count, conv_buffer, static_cast<uint32_t>(n), &e->convState);
  if (c < 0) return -1;
  *out = static_cast<uint32_t>(c);
  return n;
}

// Gathers count bytes of the regions into one buffer of the function.
const uint8_t *gather(const edds *data, uint32_t count) {
  // The buffer is reused, so the returned pointer holds good only until the next call.
  static uint8_t *buffer;
  static uint32_t size;
  if (count > size) {
    uint8_t *grown = static_cast<uint8_t *>(realloc(buffer, count));
    if (grown == nullptr) return nullptr;
    buffer = grown;
    size = count;
  }
  edds hdr;
  memcpy(&hdr, data, sizeof hdr);
  const edds_region *regions = edds_regions(data);
  uint32_t done = 0;
  for (uint16_t i = 0; i < hdr.ed_num_used && done < count; i++) {
    edds_region r;
    // Works on a local copy of the region, so the size that is clamped is also the size that is
    // copied.
    memcpy(&r, &regions[i], sizeof r);
    uint32_t n = r.edp_size < count - done ? r.edp_size : count - done;
    const uint8_t *from = guest_addr(r.edp_paddr, n);
    if (from == nullptr) break;
    memcpy(buffer + done, from, n);
    done += n;
  }
  // Regions that add up to less than count, or an address that does not resolve, fail the whole
  // gather; EFAULT gives the caller an errno to report.
  if (done < count) {
    errno = EFAULT;
    return nullptr;
  }
  return buffer;
}

// Callers must test ok, since 0 is also the size of an empty file.
long host_size(int fd, bool *ok) {
  struct stat st;
  *ok = fstat(fd, &st) == 0;
  return *ok ? static_cast<long>(st.st_size) : 0;
}

// A zero-length write: the file ends at the recorded position.
void set_size(int vDesc, qpx_packet *reply, const qpx_packet *req) {
  int fd = host_fd(vDesc, reply, SEQ_LOGS.swap_in);
  if (fd < 0) return;
  // Cached bytes must be in the file before fstat, or the size compared with the position would be
  // too small.
  if (!settle_cache(fd)) {
    write_failure(reply, req->req);
    return;
  }
  bool ok;
  uint32_t p = vfCache[vDesc].position;
  uint32_t s = static_cast<uint32_t>(host_size(fd, &ok));
  if (!ok) {
    debug_printf("qpx_ran_write: fstat failed\n");
    dos_error(&reply->res, req->req, nullptr);
    return;
  }
  // The position is the wanted size. With 200 bytes in the file and a position of 500 this is an
  // extension, and the lock check covers 300 bytes from offset 200.
  const bool extending = s < p;
  const io_logs &logs = s > p ? TRUNCATE_LOGS : extending ? EXTEND_LOGS : SAME_SIZE_LOGS;
  vfEntry *e = entry_for(vDesc, true, reply, logs);
  if (e == nullptr) return;
  // Filled in before the size test, so that equal sizes need no further work.
  reply->xmitCode = QPX_XMIT_ACK;
  reply->fdsc = static_cast<uint16_t>(vDesc);
  reply->offset = p;
  reply->f_size = s;
  if (s == p) return;
  // Truncating checks the bytes given up, extending the bytes added.
  uint32_t first = s > p ? p + 1 : s, length = s > p ? s - p : p - s;
  if (!io_start(e, req, first, length, reply, logs)) return;
  bool done = vdesc_truncate(p, vDesc) != 0;
  if (!done)
    debug_printf(extending ? "qpx_seq_write: extend failed; errno = %d\n"
                           : "qpx_seq_write: truncate failed; errno = %d\n", errno);
  io_end(e);
  if (!done) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  file_written(vDesc);
  // vdesc_truncate makes its own swap_in call, so the descriptor is fetched anew before the
  // resulting size is read.
  fd = host_fd(vDesc, reply, "qpx_seq_write: swap_in 2 failed; errno = %d\n");
  if (fd < 0) return;
  s = static_cast<uint32_t>(host_size(fd, &ok));
  if (!ok) {
    debug_printf(extending ? "qpx_seq_write: fstat failed 3\n" : "qpx_seq_write: fstat failed 2\n");
    dos_error(&reply->res, req->req, nullptr);
    return;
  }
  reply->f_size = s;
}

}  // namespace

// Returns the new offset or -1 and leaves the recorded position to the caller. Origin 2 has to ask
// the host, because the end of the file is not recorded in the entry.
long seek_vdesc(int fd, int vDesc, int32_t offset, int origin) {
  vfEntry &e = vfCache[vDesc];
  if (!settle_cache(fd)) return -1;
  if (origin == 2) return static_cast<long>(lseek(fd, offset, SEEK_END));
  // Unsigned arithmetic lets a negative offset move backwards by wrapping: position 100 with
  // offset -20 gives 80.
  uint32_t target = origin == 1 ? e.position + static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
  // The descriptor is taken to stand at the recorded position already, so the lseek can be saved.
  // Code that moves one must therefore update the other.
  if (target == e.position) return static_cast<long>(target);
  return static_cast<long>(lseek(fd, static_cast<off_t>(target), SEEK_SET));
}

// Returns 1 on success and 0 on failure. It does not settle the write cache, so the caller does
// that first, as set_size does. Bytes added by an extension read as zeros.
int vdesc_truncate(uint32_t length, int vDesc) {
  debug_printf("truncate/extend: desc %d to %lu bytes\n", vDesc, static_cast<unsigned long>(length));
  int fd = swap_in(vDesc, 0);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(length)) == 0) return 1;
  debug_printf("truncate: change failed, %s\n", strerror(errno));
  return 0;
}

static int position_at(int vDesc, int32_t offset, int origin, int inum, qpx_packet *reply,
                       uint8_t req, const char *who) {
  int fd = swap_in(vDesc, inum);
  if (fd < 0) {
    if (who != nullptr) debug_printf("%s: swap_in failed ; errno = %d\n", who, errno);
    reply->res = RESP_FILDES_INVALID;
    return 0;
  }
  long at = seek_vdesc(fd, vDesc, offset, origin);
  if (at < 0) {
    if (who != nullptr) debug_printf("%s: lseek failed\n", who);
    dos_error(&reply->res, req, nullptr);
    return 0;
  }
  // Recorded only after the seek succeeded; a failed one leaves the old position in force.
  vfCache[vDesc].position = static_cast<uint32_t>(at);
  return 1;
}

int qpx_ran_read(int vDesc, int32_t offset, int origin, int inum, qpx_packet *reply, uint8_t req) {
  return position_at(vDesc, offset, origin, inum, reply, req, nullptr);
}

// inum and origin stand in the opposite order to qpx_ran_read. Both are int, so a swapped call
// would still compile.
int qpx_ran_write(int vDesc, int32_t offset, int inum, int origin, qpx_packet *reply, uint8_t req) {
  return position_at(vDesc, offset, origin, inum, reply, req, "qpx_ran_write");
}

qpx_packet *qpx_read(qpx_conn *conn, const qpx_packet *request, const edds *data) {
  qpx_packet *reply = reinterpret_cast<qpx_packet *>(conn->cur.ra1);
  // Clears the header only from QPX_REPLY_CLEAR_FROM on; what lies before it in the reply keeps
  // its contents. The fields set below must come after this.
  memset(reinterpret_cast<uint8_t *>(reply) + QPX_REPLY_CLEAR_FROM, 0,
         QPX_HDR_SIZE - QPX_REPLY_CLEAR_FROM);
  reply->fdsc = request->fdsc;
  const int vDesc = request->fdsc;
  const uint32_t count = request->b_cnt;
  io_target t;
  if (data == nullptr) {
    reply->res = RESP_DATA_INVALID;
    return reply;
  }
  if (!io_target_of(vDesc, false, reply, READ_LOGS, &t)) return reply;
  if (!settle_cache(t.fd)) {
    write_failure(reply, request->req);
    return reply;
  }
  const uint32_t start = t.entry->position;
  if (!io_start(t.entry, request, start, count, reply, READ_LOGS)) return reply;
  // Starting at -2 sends entries without FF_PRESET, and those whose conversion buffer could not
  // grow, to the plain read.
  int n = -2;
  uint32_t out = 0;
  if (t.entry->flags & FF_PRESET) n = read_converted(t.fd, data, count, t.entry, &out);
  if (n == -2) {
    do n = vds_read(t.fd, data, count);
    while (n < 0 && errno == EINTR);
    out = n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  if (n < 0) {
    dos_error(&reply->res, request->req, nullptr);
    io_end(t.entry);
    return reply;
  }
  // The position moves by host bytes while b_cnt reports converted ones: 100 bytes that become 104
  // advance the position by 100 and return 104. At end of file both are 0 and the read still
  // succeeds.
  t.entry->position = start + static_cast<uint32_t>(n);
  io_end(t.entry);
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
  reply->offset = t.entry->position;
  reply->b_cnt = static_cast<uint16_t>(out);
  return reply;
}

void qpx_seq_write(qpx_conn *, int vDesc, const edds *data, uint32_t count, uint8_t xmitCode,
                   qpx_packet *reply, const qpx_packet *req, int sequential) {
  // A write of no bytes is the request to set the file size.
  if (count == 0) {
    set_size(vDesc, reply, req);
    return;
  }
  io_target t;
  if (!io_target_of(vDesc, true, reply, SEQ_LOGS, &t)) return;
  if (!settle_cache(t.fd)) {
    write_failure(reply, req->req);
    return;
  }
  const uint32_t start = t.entry->position;
  if (!io_start(t.entry, req, start, count, reply, SEQ_LOGS)) return;
  int n;
  if (t.entry->flags & FF_PRESET) {
    const void *bytes = data;
    uint32_t host_count = count;
    char *converted = vds_sovan_d2u(&bytes, &host_count, &t.entry->convState);
    if (converted == nullptr) {
      n = -1;
      errno = ENOMEM;
    } else {
      do n = static_cast<int>(write(t.fd, converted, host_count));
      while (n < 0 && errno == EINTR);
      free(converted);
      // Conversion can change the length, so a complete host write is restated as the guest's
      // count for the short-write test below. If 104 guest bytes became 100 host bytes and all
      // were written, n is 104.
      if (n == static_cast<int>(host_count)) n = static_cast<int>(count);
    }
  } else {
    do n = vds_write(t.fd, data, count);
    while (n < 0 && errno == EINTR);
  }
  // Restarts the total for this write, so later packets add to what this one really wrote.
  write_total = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (n < 0 || static_cast<uint32_t>(n) < count) {
    if (n < 0) {
      debug_printf("qpx_seq_write: write failed, errno %d\n", errno);
      write_failure(reply, req->req);
    } else {
      debug_printf("qpx_seq_write: disk full, wrote %d bytes\n", n);
      reply->res = RESP_DISK_FULL;
      reply->b_cnt = static_cast<uint16_t>(n);
      t.entry->position = start + static_cast<uint32_t>(n);
      file_written(vDesc);
    }
    io_end(t.entry);
    return;
  }
  t.entry->position = start + count;
  io_end(t.entry);
  file_written(vDesc);
  uint32_t size = 0;
  // A sequential write saves the fstat, and size stays 0 in its reply.
  if (!sequential) {
    bool ok;
    size = static_cast<uint32_t>(host_size(t.fd, &ok));
    if (!ok) {
      debug_printf("qpx_seq_write: fstat failed; errno = %d\n", errno);
      dos_error(&reply->res, req->req, nullptr);
      return;
    }
  }
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_ACK;
  reply->fdsc = static_cast<uint16_t>(vDesc);
  reply->offset = start + count;
  // These codes get the byte count in the reply; for others the count is left to the replies of
  // the later packets.
  if (xmitCode == QPX_XMIT_NEW || xmitCode == 1) {
    reply->b_cnt = static_cast<uint16_t>(count);
    reply->f_size = size;
  } else {
    reply->f_size = size + cacheHeld();
  }
}

// Middle and last packets; last adds the flush and its own reply.
static void later_write(int vDesc, const edds *data, uint32_t count, qpx_packet *reply,
                        const qpx_packet *req, bool last) {
  const char *who = last ? "qpx_end_write" : "qpx_mid_write";
  io_target t;
  const io_logs &logs = last ? END_LOGS : MID_LOGS;
  if (!io_target_of(vDesc, true, reply, logs, &t)) return;
  // The range starts where the previous packet left the position, so the packets have to arrive in
  // order.
  if (!io_start(t.entry, req, t.entry->position, count, reply, logs)) return;
  reply->b_cnt = static_cast<uint16_t>(write_total);
  const uint8_t *bytes = gather(data, count);
  int n = bytes == nullptr ? -1 : cacheWrite(nullptr, t.entry, t.fd, bytes, count);
  debug_printf("%s:  Wrote %d bytes\n", who, n);
  if (n > 0) t.entry->position += static_cast<uint32_t>(n);
  if (n > 0) write_total += static_cast<uint32_t>(n);
  if (n > 0) file_written(vDesc);
  // The flush is tried only when the whole last packet was accepted, and it must succeed before
  // the write is acknowledged.
  if (n >= 0 && static_cast<uint32_t>(n) == count && last && !cacheFlush()) {
    // What never reached the file is given up and reported, not acknowledged.
    uint32_t lost = cacheHeld();
    cacheRelease(t.fd);
    // With a total of 1000 and 300 bytes still held, 700 are reported. The clamp keeps the
    // unsigned total from wrapping below 0.
    write_total -= lost < write_total ? lost : write_total;
    n = -1;
  }
  if (n < 0 || static_cast<uint32_t>(n) != count) {
    if (n < 0) debug_printf("%s: write failed; errno = %d\n", who, errno);
    else debug_printf("%s: disk full\n", who);
    // A short count need not come with an errno, so one is supplied that write_failure turns into
    // RESP_DISK_FULL.
    if (n >= 0 && errno != ENOSPC && errno != EDQUOT) errno = ENOSPC;
    write_failure(reply, req->req);
    reply->b_cnt = static_cast<uint16_t>(write_total);
    io_end(t.entry);
    return;
  }
  bool ok;
  uint32_t size = static_cast<uint32_t>(host_size(t.fd, &ok));
  if (!ok) {
    debug_printf("%s: fstat failed\n", who);
    dos_error(&reply->res, req->req, nullptr);
    io_end(t.entry);
    return;
  }
  io_end(t.entry);
  reply->res = RESP_SUCCESS;
  reply->fdsc = static_cast<uint16_t>(vDesc);
  reply->offset = t.entry->position;
  if (last) {
    reply->xmitCode = QPX_XMIT_EXT;
    reply->b_cnt = static_cast<uint16_t>(write_total);
    reply->f_size = size;
  } else {
    reply->xmitCode = QPX_XMIT_ACK;
    reply->b_cnt = static_cast<uint16_t>(write_total);
    // fstat does not see bytes still in the cache: 4096 in the file and 512 held are reported as
    // 4608. The last packet has just flushed, so it uses the plain size.
    reply->f_size = size + cacheHeld();
  }
}

void qpx_mid_write(qpx_conn *, int vDesc, const edds *data, uint32_t count, qpx_packet *reply,
                   const qpx_packet *req) {
  later_write(vDesc, data, count, reply, req, false);
}

void qpx_end_write(qpx_conn *, int vDesc, const edds *data, uint32_t count, qpx_packet *reply,
                   const qpx_packet *req) {
  later_write(vDesc, data, count, reply, req, true);
}
