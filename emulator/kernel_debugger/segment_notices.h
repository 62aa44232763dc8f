// The segment notifications Windows sends a kernel debugger (INT 41h 0x50,
// 0x150 and service 39): where VxD segments were loaded, for the VxD
// patching, the trace symbols and the divide-error ranges of the fault
// dispatch. The segment information record is read at ES:0, the names
// through their far pointers' selectors.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

// A type id with this bit reports a VxD (32-bit) segment described by the
// segment information record at ES:0.
constexpr uint8_t WDB_VXD_SEGMENT = 0x80;

// Service 39: type id in AL; on Windows 95/98 wdbDefineDivZero first, then wdbDefineSegment.
int wnDefineSegment(DecodedInstruction* insn);
// A segment of type id loaded: a VxD segment (bit 0x80, not 0xF6) goes to
// wdbDumpDeviceDriverSegment; any other is only logged with its module name at ES:DI.
void wdbDefineSegment(uint8_t type_id);
// The reported VxD segment: its trace symbol (selector of RPL 0), its log
// lines and QueueVxDPatch.
void wdbDumpDeviceDriverSegment();
// A dynamically loaded VxD segment: the same, ending with PatchDynamicVxd.
void wdbDynamic();
// The divide-error ranges of the IOS and NDIS segments, for a VxD type id
// and a selector of RPL 0.
void wdbDefineDivZero(uint8_t type_id);
