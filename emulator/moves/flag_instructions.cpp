#include "flag_instructions.h"

#include "decoder/decoder.h"
#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "memory/segment_access.h"
#include "memory/stack.h"
#include "patching/pm_patching.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/disasm.h"
#include "trace/trace_mask.h"

uint32_t emPatchPoint = EM_NO_PATCH_POINT;

namespace {

constexpr uint32_t kGeneralProtection = 13;
constexpr uint32_t kIF = 0x200, kIOPL = 0x3000, kAlwaysOne = 0x2, kReserved = 0x802a;
constexpr uint32_t kPushed = 0xfcffff;       // all but RF and VM
constexpr uint32_t kKeptInV86 = 0x1b3000;    // IOPL, RF, VM, VIF and VIP
constexpr uint32_t kPopped = 0x247fd5;       // CF PF AF ZF SF TF IF DF OF IOPL NT AC ID
constexpr uint32_t kKeptCurrent = 0x30002;   // bit 1, RF and VM
constexpr uint8_t kPushfOpcode = 0x9c;

uint32_t iopl_of(uint32_t flags) { return (flags >> 12) & 3; }
uint32_t if_of(uint32_t flags) { return (flags >> 9) & 1; }

[[noreturn]] void refuse() {
  ++emRefusalCount;
  emRaiseException(kGeneralProtection, 0);
}

// A 16-bit POPF replaces the low word of the flags only.
uint32_t pop_flags(uint32_t* esp, uint32_t size) {
  const uint32_t popped = emPopOn(esp, size);
  return size == 32 ? popped : (vflags & 0xffff0000u) | (popped & 0xffff);
}

// Reached through a patch point, or announced by a HLT HLT pair.
bool patched_site(const DecodedInstruction* insn) {
  return emPatchPoint != EM_NO_PATCH_POINT || (insn->mode & EM_MODE_ANNOUNCED) != 0;
}

void need_patch(const DecodedInstruction* insn, const char* what, uint32_t now, uint32_t before) {
  emLog("emPOPF: NEED PATCH: New %s %x, Old %s %x\n", what, now, what, before);
  emLog("ERROR: NEED PATCH: ");
  emDisasm(insn);
}

// The flags of a protected-mode POPF at the guest's level: IOPL only at
// level 0 of an unpatched kernel, IF only where IOPL allows it.
uint32_t protected_mode_flags(const DecodedInstruction* insn, uint32_t flags) {
  const bool patched = patched_site(insn);
  if (emCPL != 0 || emPatchState == EM_PATCH_WIN3) {
    if (iopl_of(flags) != iopl_of(vflags)) {
      emLog("emPOPF: Not changing IOPL. New IOPL %x, Stack IOPL %x.\n", iopl_of(vflags), iopl_of(flags));
      emDisasm(insn);
      flags = (flags & ~kIOPL) | (vflags & kIOPL);
    }
  } else if (iopl_of(flags) != iopl_of(vflags) && !patched) {
    need_patch(insn, "IOPL", iopl_of(flags), iopl_of(vflags));
  }
  if (iopl_of(vflags) < emCPL) {
    flags = (flags & ~kIF) | (vflags & kIF);
  } else if (((flags ^ vflags) & kIF) && !patched) {
    need_patch(insn, "IF", if_of(flags), if_of(vflags));
  }
  return flags;
}

// The word a native PUSHF just pushed, at SS:(E)SP by the stack's width.
void clear_pushed_if() {
  const SegmentCache& ss = emSegs[EM_SS];
  const uint32_t esp = emFixedFrame().kernel.esp;
  const uint32_t offset = emBig(ss) ? esp : esp & 0xffff;
  uint16_t image = 0;
  emSegmentAccess(ss, offset, 2, false, EM_STACK_FAULT, &image);
  image = uint16_t(image & ~kIF);
  emSegmentAccess(ss, offset, 2, true, EM_STACK_FAULT, &image);
}

}  // namespace

int emPUSHF(DecodedInstruction* insn) {
  if (emInV86Task() && iopl_of(vflags) < 3) refuse();
  EmEntryFrame& frame = emFixedFrame();
  uint32_t esp = frame.kernel.esp;
  const uint32_t flags = vflags & kPushed;
  emPushOn(&esp, insn->operand_size, flags);
  if (emTraced(EM_TRACE_VERBOSE))
    emLog("emPUSHF: flags %x, eip %x, oesp %x, nesp %x\n", flags, frame.kernel.eip, frame.kernel.esp, esp);
  frame.kernel.esp = esp;
  if (!emInV86Task()) emPatchPoint = EM_NO_PATCH_POINT;
  return 0;
}

int emPOPF(DecodedInstruction* insn) {
  EmEntryFrame& frame = emFixedFrame();
  uint32_t esp = frame.kernel.esp;
  if (emInV86Task()) {
    if (iopl_of(vflags) < 3) refuse();
    uint32_t flags = (pop_flags(&esp, insn->operand_size) & ~kReserved) | kAlwaysOne;
    flags = (flags & ~kKeptInV86) | (vflags & kKeptInV86);
    vflags = flags;
    if (emTraced(EM_TRACE_VERBOSE)) emLog("emPOPF: VV86 new flags = %x\n", flags);
    frame.kernel.esp = esp;
    return 0;
  }
  uint32_t flags = (pop_flags(&esp, insn->operand_size) & kPopped) | (vflags & kKeptCurrent);
  if (emInRealMode()) {
    vflags = flags;
    if (emTraced(EM_TRACE_VERBOSE)) emLog("emPOPF: VREAL new flags = %x\n", flags);
    emPatchPoint = EM_NO_PATCH_POINT;
    frame.kernel.esp = esp;
    return 0;
  }
  flags = protected_mode_flags(insn, flags);
  emPatchPoint = EM_NO_PATCH_POINT;
  vflags = flags;
  if (emTraced(EM_TRACE_VERBOSE))
    emLog("emPOPF: new flags %x, eip %x, oesp %x, nesp %x\n", flags, frame.kernel.eip, frame.kernel.esp, esp);
  frame.kernel.esp = esp;
  return 0;
}

int emCLI(DecodedInstruction* insn) {
  if (iopl_of(vflags) < emCPL) refuse();
  // The byte before the CLI, read as code (0 where it cannot be read).
  if (emInProtectedMode() && (emSegs[EM_CS].selector & 3) != 0 && !(vflags & kIF) &&
      emPeekByte(insn, insn->start - 1 - insn->eip) == kPushfOpcode)
    clear_pushed_if();
  vflags &= ~kIF;
  return 0;
}

int emSTI(DecodedInstruction*) {
  if (iopl_of(vflags) < emCPL) refuse();
  vflags |= kIF;
  return 0;
}
