// INT 25h and 26h after the call: the outcome, the request (CX sectors from
// sector DX into DS:BX, or the disk I/O structure at DS:BX when CX is FFFFh)
// and the start of its buffer.
#include "dos_call.h"
#include "runtime/emlog.h"
#include "trace/guest_reads.h"

namespace {

constexpr uint16_t kUsesStructure = 0xFFFF;
constexpr uint32_t kSector = 512, kDumpLimit = 128, kDumpLine = 16;

struct __attribute__((packed)) DiskIo {
  uint32_t start;
  uint16_t count;
  uint16_t buffer_offset, buffer_segment;
};
static_assert(sizeof(DiskIo) == 10, "disk I/O structure of 10 bytes");

void dump(uint16_t segment, uint16_t offset, uint32_t length) {
  SegmentCache buffer{};
  emLog("Data in buffer:\n");
  if (!emReadValueSegment(segment, &buffer, "Reading Bytes in sprintfBytes")) return;
  for (uint32_t at = 0; at < length; at += kDumpLine) {
    uint8_t bytes[kDumpLine];
    const uint32_t n = length - at < kDumpLine ? length - at : kDumpLine;
    emLog("  %x:%x   ", segment, offset + at);
    if (!emReadGuest(buffer, offset + at, n, bytes, "Reading Bytes in sprintfBytes")) return;
    for (uint32_t i = 0; i < n; ++i) emLog("%02x ", bytes[i]);
    emLog("\n");
  }
}

}  // namespace

void dosDiskIoResults(const DosRegs& r) {
  if (r.carry()) {
    emLog("FAILED: Error 0x%x\n", r.ax);
    return;
  }
  emLog("OK\n");
  DiskIo request{r.dx, r.cx, r.bx, r.ds};
  if (r.cx == kUsesStructure && !emReadGuestAt(r.ds, r.bx, sizeof request, &request, "Reading DiskIO Structure"))
    return;
  emLog("disk IO structure start=%X, sectors=%x, buffer=%x:%x\n", request.start, request.count,
        request.buffer_segment, request.buffer_offset);
  const uint32_t bytes = uint32_t(request.count) * kSector;
  dump(request.buffer_segment, request.buffer_offset, bytes < kDumpLimit ? bytes : kDumpLimit);
}
