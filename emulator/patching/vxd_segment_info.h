// The segment information record Windows hands a kernel debugger for each
// VxD segment it loads (26 bytes at ES:0 in guest memory). The name pointers
// are far pointers into the guest: the record is the guest's, never a host
// address.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct __attribute__((packed)) VxdSegmentInfo {
  uint16_t logical_segment;
  uint16_t actual_selector;
  uint32_t relocation;  // linear base of the loaded segment
  uint32_t length;
  uint32_t device_name_offset;
  uint16_t device_name_selector;
  uint32_t module_name_offset;
  uint16_t module_name_selector;
  uint16_t alias_selector;
};
static_assert(sizeof(VxdSegmentInfo) == 26, "segment information record of 26 bytes");
static_assert(offsetof(VxdSegmentInfo, module_name_offset) == 18, "module name's far pointer at 18");
