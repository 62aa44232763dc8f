/*
 * Carries out the guest's port instructions after deciding whether the guest may touch the port.
 * emAccessIO consults the TSS bitmap when privilege alone does not grant the access, then either
 * raises general protection or moves the data with the host's port instructions. With I/O tracing
 * on, the finished access is logged with the names from emPortName.
 */
#include "io_access.h"

#include "descriptors/descriptor_types.h"
#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "linear_access.h"
#include "port_names.h"
#include "runtime/emlog.h"
#include "runtime/format.h"
#include "startup/em_state.h"
#include "trace/symbols.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kGeneralProtection = 13;
constexpr uint32_t kBitmapOffsetField = 102;

// IOPL is bits 12 and 13 of the flags: 0x3000 gives 3.
uint32_t iopl() { return (vflags >> 12) & 3; }

void trace_access(uint16_t port, uint32_t length, bool out, uint32_t value) {
  char prefix[24];
  const bool pm = emInProtectedMode();
  const uint16_t cs = emSegs[EM_CS].selector;
  // The separator tells the mode, '!' for protected and ':' otherwise, and the width of the offset
  // follows the code segment's size.
  if (emBig(emSegs[EM_CS])) emrt::format(prefix, sizeof prefix, "%04X%c%08X ", cs, pm ? '!' : ':', emInstructionStart);
  else emrt::format(prefix, sizeof prefix, "%04X%c%04X ", cs, pm ? '!' : ':', emInstructionStart & 0xffff);
  const PortName name = emPortName(port, out, value);
  const char* symbol = emSymbolLookup(cs, emInstructionStart);
  emLog("%s%s IOPL=%x", prefix, symbol ? symbol : "", iopl());
  if (out && length == 1) emLog("IO OUTB: %3x, %2.2x    %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
  else if (out && length == 2) emLog("IO OUTW: %3x, %4.4x  %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
  else if (out) emLog("IO OUTx: %3x, %x  %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
  else if (length == 1) emLog("IO INB:  %3x=>%2.2x    %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
  else if (length == 2) emLog("IO INW:  %3x=>%4.4x  %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
  else emLog("IO INx:  %3x=>%x  %s %s (@ %s)\n", port, value, name.device, name.reg, prefix);
}

}  // namespace

bool emIOBitmapAllows(uint16_t port, uint32_t length) {
  if (!emTssIs32(emTR.type)) return false;
  // The two-byte field at 102 needs a limit of at least 103.
  if (emTR.limit < kBitmapOffsetField + 1) return false;
  uint16_t offset = 0;
  emLinearAccess(emTR.base + kBitmapOffsetField, 2, 0, false, &offset);
  // One bit per port: 0x3df lies in byte 0x7b of the bitmap, at bit 7. The sum is kept in 64 bits
  // so that the limit check sees it unwrapped.
  const uint64_t first = uint64_t(offset) + port / 8;
  if (first + 1 > emTR.limit) return false;
  uint16_t bits = 0;
  emLinearAccess(uint32_t(emTR.base + first), 2, 0, false, &bits);
  // Two bytes are read because a range may cross a byte: two ports from 0x3df give 3 << 7 = 0x180,
  // which needs bit 0 of the next byte as well.
  const uint32_t mask = ((1u << length) - 1) << (port & 7);
  return (bits & mask) == 0;
}

void emAccessIO(uint16_t port, uint32_t length, bool out, void* buffer) {
  // With PE clear nothing is checked. A V86 task depends on the bitmap whatever its IOPL, other
  // code only when its CPL is above IOPL.
  if ((emCR0 & EM_CR0_PE) && (emInV86Task() || iopl() < emCPL) && !emIOBitmapAllows(port, length)) {
    // Counting and logging come first because emRaiseException does not return here.
    ++emRefusalCount;
    if (emTraced(EM_TRACE_IO)) {
      uint32_t value = 0;
      for (uint32_t i = 0; i < length && i < 4; ++i) value |= uint32_t(static_cast<uint8_t*>(buffer)[i]) << (8 * i);
      if (out) emLog("emAccessIO=> GP Trap: OUT: %x,%x\n", port, value);
      else emLog("emAccessIO=> GP Trap: IN: %x\n", port);
    }
    emRaiseException(kGeneralProtection, 0);
  }
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // Four bytes go as two words at port and port + 2, three bytes as three single accesses.
  const bool words = length % 2 == 0;
  const uint32_t step = words ? 2 : 1;
  for (uint32_t i = 0; i < length; i += step) {
    const uint16_t at = uint16_t(port + i);
    if (words) {
      uint16_t w = uint16_t(bytes[i] | bytes[i + 1] << 8);
      if (out) outw(at, w);
      else w = inw(at);
      // For an out this puts the same two bytes back, so the caller's buffer keeps its contents.
      bytes[i] = uint8_t(w);
      bytes[i + 1] = uint8_t(w >> 8);
    } else if (out) {
      outb(at, bytes[i]);
    } else {
      bytes[i] = inb(at);
    }
  }
  if (emTraced(EM_TRACE_IO)) {
    // Assembled after the transfer, so that an in is logged with the value it read.
    uint32_t value = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
    trace_access(port, length, out, value);
  }
}
