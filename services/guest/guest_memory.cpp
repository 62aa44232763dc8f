/*
 * Holds the one mapping of guest memory and checks guest addresses against its size.
 * attach_shared_mem must succeed first; until then guest_ptr answers null and read_edds therefore
 * fails.
 */
#include "guest_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace {
uint8_t *mapping = nullptr;
uint32_t mapped = 0;
}  // namespace

bool attach_shared_mem(int fd, uint32_t size, int prot) {
  if (size == 0) {
    errno = EINVAL;
    return false;
  }
  void *at = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  mapping = static_cast<uint8_t *>(at);
  mapped = size;
  return true;
}

const void *guest_base() { return mapping; }
uint32_t guest_size() { return mapped; }

uint8_t *guest_ptr(uint32_t at, uint32_t len) {
  // Subtracting avoids a wrap in at + len: with mapped 0x1000, at 0xff0 and len 0x20, 0x20 > 0x10
  // gives null.
  if (!mapping || at > mapped || len > mapped - at) return nullptr;
  return mapping + at;
}

bool read_edds(uint32_t at, CheckedEdds *out) {
  const uint8_t *head = guest_ptr(at, sizeof(edds));
  if (!head) return false;
  edds ed;
  memcpy(&ed, head, sizeof ed);
  if (ed.ed_num_used > ed.ed_num_avail || ed.ed_num_used > EDDS_MAX_REGIONS) return false;
  uint32_t list_bytes = uint32_t(ed.ed_num_used) * sizeof(edds_region);
  // The header lies inside the mapping, so this sum cannot wrap.
  const uint8_t *list = guest_ptr(at + uint32_t(sizeof(edds)), list_bytes);
  if (!list) return false;
  out->head = ed;
  out->region_size = ed.ed_region_size & 0x7fffffffu;
  out->num_used = ed.ed_num_used;
  memcpy(out->regions, list, list_bytes);
  // Regions may overlap, so their sum can exceed 32 bits.
  uint64_t total = 0;
  for (uint16_t i = 0; i < ed.ed_num_used; ++i) {
    const edds_region &r = out->regions[i];
    // A failure here leaves *out partly filled.
    if (!guest_ptr(r.edp_paddr, r.edp_size)) return false;
    total += r.edp_size;
  }
  out->bytes = total;
  return true;
}
