/*
 * Answers an LMSW in place of the normal emulation when it belongs to one of two known Windows
 * code shapes. VmcpdInitCheck tries the two probes in turn, and a miss on both returns -1 before
 * any guest state changes. On a hit the guest receives the old EM bit in DL, and EM is cleared
 * last.
 */
#include "coprocessor_check.h"

#include "exceptions/recovery.h"
#include "guest_registers.h"
#include "memory/linear_access.h"
#include "memory/segment_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"

namespace {

constexpr uint32_t kCR0EM = 0x4;
constexpr uint32_t kEquipment = 0x410, kEquipmentCoprocessor = 0x2;

// One of the two code shapes: where the LMSW ends in its code segment, and
// the bytes known to lie at an offset of that segment.
struct Probe {
  uint32_t end;
  uint32_t at;
  uint8_t bytes[4];
};
constexpr Probe kCoprocessorProbe = {0x16, 5, {0x0f, 0x01, 0xe0, 0x8a}};
constexpr Probe kW32sProbe = {0x0e, 2, {0x0f, 0x01, 0xe0, 0xa8}};

struct Fetch {
  const SegmentCache* code;
  uint32_t at;
  uint8_t bytes[4];
};

// The end offset is compared first, so most LMSWs need no fetch. The bytes are fetched under
// emProbe: code that cannot be read is a mismatch, not a guest fault.
bool matches(const DecodedInstruction* insn, const Probe& p) {
  if (insn->eip != p.end) return false;
  Fetch f{&insn->cs, p.at, {}};
  const bool read = emProbe(
      [](void* arg) {
        Fetch& f = *static_cast<Fetch*>(arg);
        emSegmentFetch(*f.code, f.at, 4, f.bytes);
      },
      &f);
  return read && emrt::memcmp(f.bytes, p.bytes, 4) == 0;
}

}  // namespace

int VmcpdInitCheck(DecodedInstruction* insn) {
  const bool coprocessor_probe = matches(insn, kCoprocessorProbe);
  if (!coprocessor_probe && !matches(insn, kW32sProbe)) return -1;
  EmEntryFrame& r = wnRegs();
  // Replaces DL and keeps the upper 24 bits: EDX 0x12345678 becomes 0x12345604 with EM set. It has
  // to come before EM is cleared below.
  r.edx = (r.edx & ~0xffu) | ((emCR0 & kCR0EM) ? kCR0EM : 0);
  if (coprocessor_probe) {
    // Starts as 0xff so that a failed read leaves the coprocessor bit set and counts as present.
    uint8_t equipment = 0xff;
    emProbe([](void* arg) { emLinearAccess(kEquipment, 1, 0, false, arg); }, &equipment);
    if (!(equipment & kEquipmentCoprocessor)) {
      wnSetFlag(EM_FLAG_ZF, false);
      // Without a coprocessor the guest resumes 3 bytes past the end of the LMSW, with ZF clear.
      r.kernel.eip = insn->eip + 3;
      if (kTraceBuild) emLog("VmcpdInitCheck: Coproc NOT Present\n");
    } else {
      if (kTraceBuild) emLog("VmcpdInitCheck: Coproc Present\n");
    }
  } else {
    if (kTraceBuild) emLog("VmcpdInitCheck: W32S Real Mode Init\n");
  }
  emCR0 &= ~kCR0EM;
  return 0;
}
