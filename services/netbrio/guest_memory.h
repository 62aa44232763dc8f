// Guest memory as netbrio sees it: the session's memory image mapped where
// the system places it; guest physical addresses are translated and checked.
#pragma once

#include <cstdint>

#include "request/monitor_services.h"  // edds, edds_region

// Maps size bytes of the memory image fd shared, read and write (AttachSharedMem).
bool attach_shared_mem(int fd, uint32_t size);
// The mapping (for the log) and its size.
const void *guest_base();
uint32_t guest_size();
// Host address of the len bytes at guest address at; null unless all of
// them lie in guest memory.
uint8_t *guest_ptr(uint32_t at, uint32_t len);

// A region descriptor copied out of guest memory once it has been checked.
struct CheckedEdds {
  uint32_t region_size = 0;  // ed_region_size without its top bit
  uint16_t num_used = 0;
  edds_region regions[256];
  uint32_t bytes = 0;        // the used regions' sizes added up
};
constexpr uint16_t EDDS_MAX_REGIONS = 256;
// Reads and checks the edds at guest address at: the header and its used
// regions inside guest memory, at least one region, ed_num_used not above
// ed_num_avail nor 256, the regions inside guest memory without wrap and
// their sizes adding up to at most ed_region_size.
bool read_edds(uint32_t at, CheckedEdds *out);
