/*
 * Turns the double word behind an INT 20h into a readable line of the instruction trace.
 * wnVxdCallTrace checks the range, reads the service number from the guest's code and has
 * wdbVxdServiceName look it up in a constant table. Both do nothing useful to the trace in the
 * release build, and neither keeps state between calls.
 */
#include "vxd_call_trace.h"

#include "descriptors/segment_registers.h"
#include "memory/segment_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/format.h"
#include "trace/guest_reads.h"

namespace {

constexpr uint32_t kCallLength = 5;  // CD 20 and the service's double word
// Bit 15 is not part of the index: 0x0001800a gives VMM's service a.
constexpr uint32_t kIndexMask = 0x7fff;

// One VxD of the name table: its id, name and number of services.
struct VxdServices {
  uint16_t id;
  const char* vxd;
  uint32_t count;
};
// The entry with id 0 ends the table; the lookup stops there, so new entries go before it.
constexpr VxdServices kVxdServices[] = {
    {0x01, "VMM", 360},     {0x03, "VPICD", 22},   {0x04, "VDMAD", 24},   {0x05, "VTD", 9},
    {0x06, "V86MMGR", 25},  {0x07, "PAGESWAP", 10}, {0x0A, "VDD", 14},    {0x0B, "VSD", 4},
    {0x0C, "VMD", 12},      {0x0D, "VKD", 15},     {0x0E, "VCD", 4},      {0x10, "IOS", 16},
    {0x11, "VMCPD", 3},     {0x12, "EBIOS", 2},    {0x14, "VNETBIOS", 1}, {0x15, "DOSMGR", 16},
    {0x17, "SHELL", 28},    {0x18, "VMPOLL", 4},   {0x1A, "DOSNET", 3},   {0x1C, "VDD2", 1},
    {0x20, "INT13", 5},     {0x21, "PAGEFILE", 10}, {0x27, "VXDLDR", 15}, {0x2A, "VWin32", 7},
    {0x2B, "VCOMM", 29},    {0x40, "IFSMgr", 103}, {0x48B, "VCACHE", 15}, {0, nullptr, 0},
};

}  // namespace

void wdbVxdServiceName(uint32_t service, char* out, uint32_t size) {
  if (!kTraceBuild) {
    if (size) out[0] = 0;
    return;
  }
  const uint16_t id = uint16_t(service >> 16);
  const uint32_t index = service & kIndexMask;
  for (const VxdServices* v = kVxdServices; v->id; ++v)
    if (v->id == id && index < v->count) {
      emrt::format(out, size, "%s service %x", v->vxd, index);
      return;
    }
  emrt::format(out, size, "Unknown Call");
}

void wnVxdCallTrace(uint32_t address) {
  if (!kTraceBuild) return;
  const SegmentCache& cs = emSegs[EM_CS];
  if (!emInSegment(cs, address, kCallLength)) return;
  uint32_t service;
  // A double word that can't be read leaves the trace without a line.
  if (!emReadGuest(cs, address + 2, 4, &service, "wnVxdCallTrace")) return;
  char name[64];
  wdbVxdServiceName(service, name, sizeof name);
  emLog("   VxdCall: %lx: %s\n", static_cast<unsigned long>(service), name);
}
