/*
 * Keeps a process's memory map as a list of regions sorted by start, and applies to it what mmap,
 * munmap, mprotect and fork would do; it is bookkeeping and makes no mmap call itself. Mapping,
 * unmapping and protecting all go through punch, which empties the range first, so regions do not
 * overlap. A region owns its descriptor: splitting duplicates it and removal closes it. Errors
 * come back as positive errno values.
 */
#include "aspace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hk {

namespace {

// Subtracting from kUserTop, instead of adding to start, keeps a huge length from wrapping round
// in 32 bits.
bool valid_range(uint32_t start, uint32_t length) {
  return length != 0 && start % kPage == 0 && length % kPage == 0 && start < kUserTop &&
         length <= kUserTop - start;
}

int dup_fd(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

int memory_copy(int fd, uint32_t offset, uint32_t length) {
  int copy = memfd_create("vexal-private", MFD_CLOEXEC);
  if (copy < 0) return -1;
  if (ftruncate(copy, off_t(length)) != 0) {
    close(copy);
    return -1;
  }
  std::vector<char> buf(64 * 1024);
  for (uint32_t done = 0; done < length;) {
    size_t want = std::min<size_t>(buf.size(), length - done);
    ssize_t got = pread(fd, buf.data(), want, off_t(offset) + done);
    // The file may end before the range does; ftruncate has already made the rest of the copy
    // zeros.
    if (got == 0) break;
    if (got < 0 || pwrite(copy, buf.data(), size_t(got), done) != got) {
      close(copy);
      return -1;
    }
    done += uint32_t(got);
  }
  return copy;
}

void AddressSpace::punch(uint32_t start, uint32_t length) {
  uint64_t end = uint64_t(start) + length;
  std::vector<Region> out;
  for (Region& r : regions_) {
    uint64_t rend = uint64_t(r.start) + r.length;
    if (rend <= start || r.start >= end) {
      out.push_back(r);
      continue;
    }
    // Punching 0x2000 to 0x3000 out of a region from 0x1000 to 0x5000 leaves a head of 0x1000
    // bytes and a tail at 0x3000 of 0x2000 bytes, whose file offset grows by 0x2000.
    if (r.start < start) {
      Region head = r;
      head.length = start - r.start;
      head.fd = dup_fd(r.fd);
      out.push_back(head);
    }
    if (rend > end) {
      Region tail = r;
      tail.start = uint32_t(end);
      tail.length = uint32_t(rend - end);
      tail.offset = r.offset + (tail.start - r.start);
      tail.fd = dup_fd(r.fd);
      out.push_back(tail);
    }
    if (r.fd >= 0) close(r.fd);
  }
  regions_.swap(out);
  std::sort(regions_.begin(), regions_.end(),
            [](const Region& a, const Region& b) { return a.start < b.start; });
}

// Takes over fd in both outcomes: it is closed on EINVAL, otherwise the new region owns it.
int AddressSpace::map(uint32_t start, uint32_t length, int prot, int flags, int fd, uint32_t offset, bool own) {
  if (!valid_range(start, length) || offset % kPage != 0) {
    if (fd >= 0) close(fd);
    return EINVAL;
  }
  punch(start, length);
  Region r{start, length, prot, flags, fd, offset, own};
  auto at = std::lower_bound(regions_.begin(), regions_.end(), r,
                             [](const Region& a, const Region& b) { return a.start < b.start; });
  regions_.insert(at, r);
  return 0;
}

int AddressSpace::unmap(uint32_t start, uint32_t length) {
  if (!valid_range(start, length)) return EINVAL;
  punch(start, length);
  return 0;
}

int AddressSpace::protect(uint32_t start, uint32_t length, int prot) {
  if (!valid_range(start, length)) return EINVAL;
  uint64_t end = uint64_t(start) + length;
  // Every page of the range must be mapped, as mprotect requires.
  uint64_t covered = start;
  // One pass is enough because regions_ is sorted: at a gap, covered stops advancing.
  for (const Region& r : regions_) {
    if (r.start <= covered && uint64_t(r.start) + r.length > covered) covered = uint64_t(r.start) + r.length;
  }
  if (covered < end) return ENOMEM;
  std::vector<Region> parts;
  for (const Region& r : regions_) {
    uint64_t rend = uint64_t(r.start) + r.length;
    if (rend <= start || r.start >= end) continue;
    Region p = r;
    p.start = std::max(r.start, start);
    p.length = uint32_t(std::min<uint64_t>(rend, end) - p.start);
    p.offset = r.offset + (p.start - r.start);
    // Duplicated now because the punch below closes the region's own descriptor.
    p.fd = dup_fd(r.fd);
    p.prot = prot;
    parts.push_back(p);
  }
  punch(start, length);
  for (Region& p : parts) map(p.start, p.length, p.prot, p.flags, p.fd, p.offset, p.own);
  return 0;
}

void AddressSpace::clear() {
  for (Region& r : regions_)
    if (r.fd >= 0) close(r.fd);
  regions_.clear();
}

void AddressSpace::copy_from(const AddressSpace& other) {
  clear();
  for (Region r : other.regions_) {
    // The child gets its own bytes for these, at offset 0 since the copy holds just this range;
    // other regions go on sharing the file.
    if (r.own) {
      r.fd = memory_copy(r.fd, r.offset, r.length);
      r.offset = 0;
      if (r.fd < 0) continue;  // no memory for the copy: the child's range stays empty
    } else {
      r.fd = dup_fd(r.fd);
    }
    regions_.push_back(r);
  }
}

}  // namespace hk
