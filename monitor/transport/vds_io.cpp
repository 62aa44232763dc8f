// Reads and writes between a host descriptor and the regions of a descriptor:
// one call for one region, scatter-gather otherwise, and an interim buffer
// when a transfer unit does not fit the regions.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "vds.h"
#include "vxllog.h"

namespace {

// trace_call goes on when dbgEnable has any bit of this mask.
constexpr uint32_t VDS_TRACE = MON_LOG_VDMA | 0x80000000u;

// Buffers kept between calls; they only grow.
uint8_t *interim;
// Bytes allocated at interim, and 0 whenever interim is null. The buffers are shared by all calls,
// so only one transfer may use them at a time.
uint32_t interim_size;
iovec *vectors;
int vector_room;

// The old contents are never needed, so the buffer is released first instead of being copied.
// After a failure the size is 0 and the next call tries again.
bool grow_interim(uint32_t need) {
  if (need <= interim_size) return true;
  free(interim);
  interim = static_cast<uint8_t *>(malloc(need));
  interim_size = interim != nullptr ? need : 0;
  return interim != nullptr;
}

// Works like grow_interim, but counts in vectors, not bytes.
bool grow_vectors(int need) {
  if (need <= vector_room) return true;
  free(vectors);
  vectors = static_cast<iovec *>(malloc(sizeof(iovec) * static_cast<size_t>(need)));
  vector_room = vectors != nullptr ? need : 0;
  return vectors != nullptr;
}

// Some region before the one that ends the count has a size that is no
// multiple of the unit.
bool unit_misfit(const vds_list &list, uint32_t count, uint32_t unit) {
  uint32_t pos = 0;
  // The region in which the count ends is not checked, as nothing follows it. With unit 512 and
  // count 1024, regions of 1000 and 24 misfit because 1000 % 512 is 488, while 512 and 512 fit.
  // The sum cannot overflow, since vds_regions has checked the total.
  for (int i = 0; i < list.count && pos + list.spans[i].size < count; i++) {
    if (list.spans[i].size % unit != 0) return true;
    pos += list.spans[i].size;
  }
  return false;
}

int through_interim(int op, int fd, const vds_list &list, uint32_t count) {
  mon_log(MON_LOG_VDMA, "vds_io: using interim_buf\n");
  if (!grow_interim(count)) {
    errno = ENOSPC;
    return -1;
  }
  // For a write the loop below gathers the whole count; for a read it hands out only what read
  // delivered, so a short file leaves the later regions untouched.
  ssize_t n = count;
  if (op == VDS_READ) n = read(fd, interim, count);
  if (n < 0) return -1;
  uint32_t moved = 0;
  for (int i = 0; i < list.count && moved < static_cast<uint32_t>(n); i++) {
    uint32_t part = list.spans[i].size < n - moved ? list.spans[i].size : static_cast<uint32_t>(n) - moved;
    if (op == VDS_READ) memcpy(list.spans[i].at, interim + moved, part);
    else memcpy(interim + moved, list.spans[i].at, part);
    moved += part;
  }
  if (op == VDS_READ) return static_cast<int>(moved);
  // A single call with the full count, so the descriptor sees a multiple of the unit whatever the
  // region sizes are.
  return static_cast<int>(write(fd, interim, count));
}

// The regions up to count as vectors, a region that starts where the previous
// one ends joined onto it; the number of vectors, or -1.
int build_vectors(const vds_list &list, uint32_t count) {
  // Joining only lowers the number, so one vector per region is always enough.
  if (!grow_vectors(list.count)) return -1;
  int n = 0;
  for (int i = 0; i < list.count && count > 0; i++) {
    uint32_t part = list.spans[i].size < count ? list.spans[i].size : count;
    count -= part;
    if (part == 0) continue;
    iovec *last = n > 0 ? &vectors[n - 1] : nullptr;
    // 64 bytes at 0x1000 followed by 36 at 0x1040 become one vector of 100. Only neighbours in
    // list order are joined, as the order of the bytes must stay.
    if (last != nullptr && static_cast<uint8_t *>(last->iov_base) + last->iov_len == list.spans[i].at) {
      last->iov_len += part;
      continue;
    }
    vectors[n++] = {list.spans[i].at, part};
  }
  return n;
}

int through_vectors(int op, int fd, const vds_list &list, uint32_t count) {
  int n = build_vectors(list, count);
  if (n < 0) {
    errno = ENOSPC;
    return -1;
  }
  mon_log(MON_LOG_VDMA, "vds_io: doing %s with %d vector(s)\n", op == VDS_READ ? "readv" : "writev", n);
  uint32_t total = 0;
  // No call gets more than VDS_IOV_CHUNK vectors; 40 of them go as 15, 15 and 10.
  for (int at = 0; at < n; at += VDS_IOV_CHUNK) {
    int chunk = n - at < VDS_IOV_CHUNK ? n - at : VDS_IOV_CHUNK;
    size_t want = 0;
    for (int i = at; i < at + chunk; i++) want += vectors[i].iov_len;
    ssize_t got = op == VDS_READ ? readv(fd, vectors + at, chunk) : writev(fd, vectors + at, chunk);
    // Bytes moved by earlier chunks are reported rather than the error; -1 is returned only when
    // nothing was moved.
    if (got < 0) return total > 0 ? static_cast<int>(total) : -1;
    total += static_cast<uint32_t>(got);
    // Going on after a short chunk would leave a gap in the logical buffer.
    if (static_cast<size_t>(got) < want) break;  // end of file or a full disk
  }
  return static_cast<int>(total);
}

// Must run after vds_regions has accepted the descriptor, because it reads the first region
// without a check of its own.
void trace_call(int op, int fd, const edds *ed, uint32_t count, uint32_t unit, const vds_list &list) {
  if (!(dbgEnable & VDS_TRACE)) return;
  mon_log(VDS_TRACE, "%s(%d, %lx, %u, %u): ", op == VDS_READ ? "vds_read" : "vds_write", fd,
          reinterpret_cast<unsigned long>(ed), count, unit);
  if (list.count == 1) {
    edds_region r;
    memcpy(&r, edds_regions(ed), sizeof r);
    mon_log(VDS_TRACE, "%spaddr=%x, size=%u\n", (ed->ed_region_size & 0x80000000u) ? "" : "Locked ",
            r.edp_paddr, r.edp_size);
    return;
  }
  mon_log(VDS_TRACE, "\n");
  vds_dump(ed);
}

}  // namespace

// All reads and writes come through here. The operation, descriptor, unit and count are checked in
// that order, and nothing is transferred until all have passed.
int vds_io(int op, int fd, const edds *ed, uint32_t count, uint32_t unit) {
  if (op != VDS_READ && op != VDS_WRITE) {
    mon_log(MON_LOG_GENERAL, "vds_io: unknown internal function %d\n", op);
    errno = EINVAL;
    return -1;
  }
  vds_list list;
  int err = vds_regions(ed, &list);
  if (err != 0) {
    mon_log(MON_LOG_VDMA, "vds_io: bad region descriptor %lx, errno %d\n",
            reinterpret_cast<unsigned long>(ed), err);
    errno = err;
    return -1;
  }
  // The list points into an array that the next vds_regions call overwrites. Tracing leaves it
  // intact, since vds_dump reads the descriptor by itself.
  trace_call(op, fd, ed, count, unit, list);
  // A unit of 0 means no restriction, and testing it first keeps the division from being by zero.
  if (unit != 0 && count % unit != 0) {
    mon_log(MON_LOG_VDMA, "vds_io: count not a multiple of min_xfer_unit\n");
    errno = EINVAL;
    return -1;
  }
  // The routes below rely on this: with one region, count goes straight to read or write.
  if (count > list.total) {
    mon_log(MON_LOG_VDMA, "vds_io: count %u beyond the regions' %u bytes\n", count, list.total);
    errno = EINVAL;
    return -1;
  }
  int n;
  // Makes no system call, but a bad descriptor has already been refused by now.
  if (count == 0) n = 0;
  else if (list.count == 1)
    n = static_cast<int>(op == VDS_READ ? read(fd, list.spans[0].at, count)
                                        : write(fd, list.spans[0].at, count));
  else if (unit != 0 && unit_misfit(list, count, unit)) n = through_interim(op, fd, list, count);
  else n = through_vectors(op, fd, list, count);
  // Logging may change errno, and the caller needs the value the transfer left.
  int saved = errno;
  mon_log(VDS_TRACE, "vds_io: returning count %d (0x%x)\n", n, static_cast<unsigned>(n));
  errno = saved;
  return n;
}

int vds_read(int fd, const edds *ed, uint32_t count) { return vds_io(VDS_READ, fd, ed, count, 0); }
int vds_write(int fd, const edds *ed, uint32_t count) { return vds_io(VDS_WRITE, fd, ed, count, 0); }
int vds_read_unit(int fd, const edds *ed, uint32_t count, uint32_t unit) {
  return vds_io(VDS_READ, fd, ed, count, unit);
}
int vds_write_unit(int fd, const edds *ed, uint32_t count, uint32_t unit) {
  return vds_io(VDS_WRITE, fd, ed, count, unit);
}
