// The simulated i386 user address space of a process: the mappings declared
// for it (mmap_k and friends). The CPU of a virtual-machine process runs on it.
#pragma once

#include <cstdint>
#include <vector>

namespace hk {

struct Region {
  uint32_t start = 0;
  uint32_t length = 0;
  int prot = 0;
  int flags = 0;
  int fd = -1;          // the host kernel's own reference to the mapped file
  uint32_t offset = 0;  // file offset of start
};

class AddressSpace {
 public:
  AddressSpace() = default;
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;
  ~AddressSpace() { clear(); }

  // 0 or a positive errno. Takes over fd.
  int map(uint32_t start, uint32_t length, int prot, int flags, int fd, uint32_t offset);
  int unmap(uint32_t start, uint32_t length);
  int protect(uint32_t start, uint32_t length, int prot);
  void clear();
  // Replaces this space by a copy of other (file references duplicated).
  void copy_from(const AddressSpace& other);
  const std::vector<Region>& regions() const { return regions_; }

 private:
  // Cuts [start, start+length) out of every region.
  void punch(uint32_t start, uint32_t length);
  std::vector<Region> regions_;  // sorted by start, disjoint
};

// Limit of user space; the kernel lives above.
constexpr uint32_t kUserTop = 0xC0000000u;
constexpr uint32_t kPage = 4096;

}  // namespace hk
