/*
 * Keeps the mappings of one simulated address space as a list of regions, sorted by start and
 * disjoint. map, unmap and protect change it through punch, which cuts a range out and splits the
 * regions that cross its edges. Each region with a file owns a descriptor of its own, so splitting
 * and copying duplicate it and dropping a region closes it. Ranges are checked before the list is
 * touched, so a refused call leaves it unchanged.
 */
#include "aspace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hk {

namespace {

bool valid_range(uint32_t start, uint32_t length) {
  // start is tested against kUserTop before the subtraction, which then cannot wrap: 0xBFFFF000
  // allows a length of 0x1000 but not 0x2000.
  return length != 0 && start % kPage == 0 && length % kPage == 0 && start < kUserTop &&
         length <= kUserTop - start;
}

int dup_fd(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

void AddressSpace::punch(uint32_t start, uint32_t length) {
  uint64_t end = uint64_t(start) + length;
  std::vector<Region> out;
  for (Region& r : regions_) {
    uint64_t rend = uint64_t(r.start) + r.length;
    if (rend <= start || r.start >= end) {
      out.push_back(r);
      continue;
    }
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
      // Cutting 0x2000..0x3000 from a region at 0x1000 of length 0x4000 leaves a tail at 0x3000
      // whose offset is 0x2000 further on.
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

int AddressSpace::map(uint32_t start, uint32_t length, int prot, int flags, int fd, uint32_t offset) {
  if (!valid_range(start, length) || offset % kPage != 0) {
    // The caller gave fd away, so a refusal must close it too.
    if (fd >= 0) close(fd);
    return EINVAL;
  }
  punch(start, length);
  Region r{start, length, prot, flags, fd, offset};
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
  for (const Region& r : regions_) {
    // Works in one pass because the regions are sorted; a hole leaves covered below end.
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
    // Duplicated now, because punch below closes the originals.
    p.fd = dup_fd(r.fd);
    p.prot = prot;
    parts.push_back(p);
  }
  punch(start, length);
  for (Region& p : parts) map(p.start, p.length, p.prot, p.flags, p.fd, p.offset);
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
    r.fd = dup_fd(r.fd);
    regions_.push_back(r);
  }
}

}  // namespace hk
