// The patching of VxD code: the VxD loader's real-mode initialisation when
// enhanced mode starts (which settles the version and the Windows 95/98
// sub-version), the VxD segments Windows reports to a kernel debugger
// recorded in the version's static table, all of them patched when the guest
// turns paging on (their HLT points handed to the kernel module), dynamic
// VxDs patched from a copy at each load, and everything undone when paging
// goes off again.
#pragma once

#include <stdint.h>

#include "patch_tables.h"
#include "vxd_segment_info.h"

// Set once the Windows 95/98 sub-version was settled from VMM's segment 1.
extern uint32_t emVmmChecked;

// Service 26: the real-mode initialisation at linear address for version.
void PatchVxdRMInit(uint32_t linear, uint32_t version);
// A reported static VxD segment: 0 when a descriptor took its relocation, else -1.
int QueueVxDPatch(const VxdSegmentInfo* info, const char* device, const char* module);
// A reported dynamic VxD segment: patched from a copy of its descriptor.
void PatchDynamicVxd(const VxdSegmentInfo* info, const char* device, const char* module);
// Paging turned on: the version's static table patched. Paging turned off:
// states, relocations, HLT table and version cleared.
void PatchVxDs();
void ClearVxDPatches();
// The descriptors [first, end): patch and HLT alternatives of each one with
// a relocation, then the HLT table handed to the kernel module.
void PatchVxDCommon(VxdPatchDescriptor* first, VxdPatchDescriptor* end);
