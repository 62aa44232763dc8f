// Guest memory as a host service sees it: the session's memory image mapped
// where the system places it; guest physical addresses are translated and
// checked, and region descriptors are copied out of it and checked there.
// Everything in guest memory is the guest's to write at any time: nothing
// read from it is used before it has been copied and checked.
#pragma once

#include <cstdint>

#include "request/monitor_services.h"  // edds, edds_region

// Maps size bytes of the memory image fd shared with the protection prot
// (PROT_ bits) from offset 0; false with errno.
bool attach_shared_mem(int fd, uint32_t size, int prot);
// The mapping (for the log) and its size.
const void *guest_base();
uint32_t guest_size();
// Host address of the len bytes at guest address at; null unless all of
// them lie in guest memory.
uint8_t *guest_ptr(uint32_t at, uint32_t len);

// A region descriptor copied out of guest memory once it has been checked.
constexpr uint16_t EDDS_MAX_REGIONS = 256;
struct CheckedEdds {
  edds head{};               // the header as copied
  uint32_t region_size = 0;  // ed_region_size without its top bit
  uint16_t num_used = 0;
  edds_region regions[EDDS_MAX_REGIONS];
  uint64_t bytes = 0;        // the used regions' sizes added up
};
// Copies and checks the edds at guest address at: the header and its list of
// used regions inside guest memory, ed_num_used not above ed_num_avail nor
// 256, each used region inside guest memory without wrap.
bool read_edds(uint32_t at, CheckedEdds *out);
