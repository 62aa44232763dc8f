/*
 * Carries out far CALL, JMP and RET: the target's selector and offset are fetched, its descriptor
 * read, and the path chosen by kind, be it code segment, call gate or task. Code targets end in
 * enter, which sets CS and EIP; calls push the return address first in call_to, and a gate call to
 * an inner level switches stacks before that. refuse does not return, so code after a check can
 * rely on it. Stack pointers are moved in local copies and stored in the fixed frame afterwards.
 * The task switch also uses emJumpGate, to load the new task's CS.
 */
#include "far_transfers.h"

#include "decoder/operand_access.h"
#include "descriptors/guest_tables.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "stack_switch.h"
#include "task_switch.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint32_t kGeneralProtection = 13;
constexpr uint8_t kTss16 = 1, kCallGate16 = 4, kTaskGate = 5, kTss32 = 9, kCallGate32 = 12;
constexpr uint8_t kCodeKind = 0x1c, kCode = 0x18, kConforming = 0x1c;  // S, code and conforming bits
constexpr uint16_t kNoRpl = 0xfffc;

// Error codes carry the selector without its RPL: 0x1b is reported as 0x18.
uint32_t error_of(uint16_t selector) { return selector & kNoRpl; }
// The guest's level 0 runs at host level 2: RPL 2 counts as 0.
uint32_t rpl_of(uint16_t selector) { return (selector & 3) == 2 ? 0 : selector & 3u; }
[[noreturn]] void refuse(uint32_t vector, uint32_t error) { emRaiseException(vector, error); }

uint32_t truncated(uint32_t size, uint32_t offset) { return size == 16 ? offset & 0xffff : offset; }

// The far pointer of CALL and JMP: immediate, or offset then selector in memory.
void far_target(DecodedInstruction* insn, uint16_t* selector, uint32_t* offset) {
  Operand* op = &insn->operands[0];
  if (op->kind == EM_OPERAND_FAR) {
    *selector = op->selector;
    *offset = op->value;
    return;
  }
  if (op->kind != EM_OPERAND_MEMORY || (op->size != EM_SIZE_FAR16 && op->size != EM_SIZE_FAR32))
    refuse(EM_INVALID_OPCODE, 0);
  // The offset comes first and the selector follows it: with a 32-bit far pointer the offset fills
  // bytes 0 to 3 and the selector bytes 4 and 5, with a 16-bit one bytes 0 and 1, then 2 and 3.
  const uint32_t width = op->size == EM_SIZE_FAR32 ? 4 : 2;
  uint32_t value = 0;
  uint16_t sel = 0;
  emOperandAccess(insn, op, 0, width, false, &value);
  emOperandAccess(insn, op, width, 2, false, &sel);
  *selector = sel;
  *offset = value;
}

// Gates and TSSs as targets: DPL at or above both emCPL and the selector's RPL, and present.
void check_system_target(const SegmentCache& d, uint16_t selector) {
  // The privilege check comes before the presence check, so a gate that is both out of reach and
  // absent raises general protection. At level 0 a selector with RPL 3 still needs a DPL of 3.
  if (emDPL(d) < emCPL || emDPL(d) < rpl_of(selector)) refuse(kGeneralProtection, error_of(selector));
  if (!emPresent(d)) refuse(EM_SEGMENT_NOT_PRESENT, error_of(selector));
}

// The checks of CS and the offset a transfer to target:offset makes at level cpl.
uint32_t checked_offset(uint32_t size, const SegmentCache& target, uint32_t offset, uint32_t cpl, uint32_t vector) {
  emCheckCS(target, cpl, vector);
  // The offset is cut before the limit check, so a 16-bit transfer to 0x12345 is checked, and
  // made, at 0x2345. Callers must go on with the returned value.
  offset = truncated(size, offset);
  if (offset > target.highest) refuse(vector, 0);
  return offset;
}

// CS = target with RPL emCPL, EIP = offset (both already checked).
void enter(const SegmentCache& target, uint32_t offset, uint32_t vector) {
  emLoadCS(target, vector);
  // The RPL comes from emCPL, so a change of level must be made with emSetCPL before this runs.
  emSegs[EM_CS].selector = uint16_t((target.selector & kNoRpl) | emCPL);
  emFixedFrame().kernel.eip = offset;
}

// A call at the current level: the old CS (bit 1 of its RPL set, as the host
// level shows it) and the return EIP of the fixed frame pushed.
void call_to(uint32_t size, const SegmentCache& target, uint32_t offset) {
  // The target is checked before anything is pushed. Both pushes move a local esp, so a fault in
  // the second leaves the frame's ESP as it was.
  offset = checked_offset(size, target, offset, emCPL, kGeneralProtection);
  EmEntryFrame& frame = emFixedFrame();
  uint32_t esp = frame.kernel.esp;
  // RPL 0 becomes 2 and RPL 3 stays 3: 0x08 is pushed as 0x0a, 0x1b as 0x1b. emRETF turns 2 back
  // into level 0.
  emPushOn(&esp, size, emSegs[EM_CS].selector | 2u);
  emPushOn(&esp, size, frame.kernel.eip);
  frame.kernel.esp = esp;
  enter(target, offset, kGeneralProtection);
}

bool is_call_gate(const SegmentCache& d) {
  const uint8_t type = d.attr & EM_ATTR_TYPE;
  return type == kCallGate16 || type == kCallGate32;
}
uint32_t gate_size(const SegmentCache& d) { return (d.attr & EM_ATTR_TYPE) == kCallGate32 ? 32 : 16; }

// The task targets of CALL (DOLINK) and JMP: an available TSS, or a task gate.
bool task_transfer(const SegmentCache& d, uint16_t selector, uint32_t mode) {
  const uint8_t type = d.attr & EM_ATTR_TYPE;
  // A busy TSS (type 3 or 11) is not accepted here; the false result makes the caller raise
  // general protection with the selector.
  if (type != kTss16 && type != kTss32 && type != kTaskGate) return false;
  check_system_target(d, selector);
  // For a task gate the descriptor's base field holds the selector of the TSS, which emTaskGate
  // looks up and checks.
  if (type == kTaskGate)
    emTaskGate(uint16_t(d.base), mode);
  else
    emTaskSwitch(d, mode);
  return true;
}

}  // namespace

int emCALLF(DecodedInstruction* insn) {
  uint16_t selector = 0;
  uint32_t offset = 0;
  far_target(insn, &selector, &offset);
  if (kTraceBuild) emLog("emCALLF: NewCS:EIP = %x:%x\n", uint32_t(selector), offset);
  // Set before the kind of target is known, because call_to pushes this EIP and a task switch
  // saves it in the TSS being left.
  emFixedFrame().kernel.eip = insn->eip;  // the return address
  // Selectors 0 to 3 are all null, whatever their RPL, and are refused with error 0 before a
  // descriptor is read.
  if ((selector & kNoRpl) == 0) refuse(kGeneralProtection, 0);
  SegmentCache d;
  emReadSelector(selector, kGeneralProtection, &d);
  if (d.attr & EM_ATTR_S) {
    call_to(insn->operand_size, d, offset);
  } else if (is_call_gate(d)) {
    check_system_target(d, selector);
    // A gate's cache holds the target selector in base, the target offset in highest and the
    // parameter count in lowest. The offset in the instruction itself is not used.
    emCallGate(gate_size(d), uint16_t(d.base), d.highest, d.lowest);
  } else if (!task_transfer(d, selector, EM_TASK_DOLINK)) {
    refuse(kGeneralProtection, error_of(selector));
  }
  return 0;
}

void emCallGate(uint32_t size, uint16_t selector, uint32_t offset, uint32_t count) {
  if ((selector & kNoRpl) == 0) refuse(kGeneralProtection, 0);
  SegmentCache target;
  emReadSelector(selector, kGeneralProtection, &target);
  if (!(target.attr & EM_ATTR_S)) refuse(kGeneralProtection, error_of(selector));
  target.selector = uint16_t(selector & kNoRpl);
  uint32_t dpl = emDPL(target);
  // Levels 1 and 2 count as 0, so a call from level 3 to code of DPL 1 takes the level 0 stack
  // from the TSS.
  if (dpl == 1 || dpl == 2) dpl = 0;
  const bool inner = (target.attr & kCodeKind) == kCode && dpl < emCPL && emPresent(target);
  // Checked at the level the code will run at, before emInnerStack changes SS, ESP and emCPL; a
  // bad target is thus refused on the caller's stack.
  checked_offset(size, target, offset, inner ? dpl : emCPL, kGeneralProtection);
  if (inner) emInnerStack(size, dpl, count, selector);
  // After a switch emCPL is already the inner level and the frame's ESP points below the copied
  // parameters, while CS is still the caller's, so the old CS and EIP land on top of the new
  // stack.
  call_to(size, target, offset);
}

int emJMPF(DecodedInstruction* insn) {
  uint16_t selector = 0;
  uint32_t offset = 0;
  far_target(insn, &selector, &offset);
  emFixedFrame().kernel.eip = insn->eip;  // what a task switch saves
  if ((selector & kNoRpl) == 0) refuse(kGeneralProtection, 0);
  SegmentCache d;
  emReadSelector(selector, kGeneralProtection, &d);
  if (d.attr & EM_ATTR_S) {
    offset = checked_offset(insn->operand_size, d, offset, emCPL, kGeneralProtection);
    enter(d, offset, kGeneralProtection);
  } else if (is_call_gate(d)) {
    check_system_target(d, selector);
    // The parameter count is dropped: a jump pushes nothing and stays at the current level.
    emJumpGate(gate_size(d), uint16_t(d.base), d.highest, kGeneralProtection);
  } else if (!task_transfer(d, selector, EM_TASK_JMP)) {
    refuse(kGeneralProtection, error_of(selector));
  }
  return 0;
}

// Makes the checks of checked_offset with a trace line before the refusals made here, then enters
// at emCPL. The vector is a parameter because a jump raises general protection where a task switch
// raises invalid TSS.
void emJumpGate(uint32_t size, uint16_t selector, uint32_t offset, uint32_t vector) {
  if (kTraceBuild) emLog("emJumpGate: Reading descriptor, sel = %x\n", uint32_t(selector));
  if ((selector & kNoRpl) == 0) {
    if (kTraceBuild) emLog("emJumpGate: Bad selector = %x\n", uint32_t(selector));
    refuse(vector, 0);
  }
  SegmentCache target;
  emReadSelector(selector, vector, &target);
  if (!(target.attr & EM_ATTR_S)) {
    if (kTraceBuild) emLog("emJumpGate: Bad TYPE = %x\n", uint32_t(target.attr & EM_ATTR_TYPE));
    refuse(vector, error_of(selector));
  }
  target.selector = uint16_t(selector & kNoRpl);
  emCheckCS(target, emCPL, vector);
  offset = truncated(size, offset);
  if (offset > target.highest) {
    if (kTraceBuild) emLog("emJumpGate: Bad offset = %x\n", offset);
    refuse(vector, 0);
  }
  if (kTraceBuild) emLog("emJumpGate: New RPL = %x\n", emCPL);
  enter(target, offset, vector);
}

int emRETF(DecodedInstruction* insn) {
  const uint32_t size = insn->operand_size;
  EmEntryFrame& frame = emFixedFrame();
  // The pops move this copy only, so a return refused before the stack is committed leaves the
  // guest's ESP on the return address.
  uint32_t esp = frame.kernel.esp;
  uint32_t eip = emPopOn(&esp, size);
  const uint16_t cs = uint16_t(emPopOn(&esp, size));
  const Operand& imm = insn->operands[0];
  const uint32_t extra = imm.kind == EM_OPERAND_IMMEDIATE ? imm.value & 0xffff : 0;
  // The immediate moves the stack pointer of the stack's width.
  esp = emBig(emSegs[EM_SS]) ? esp + extra : (esp & 0xffff0000) | ((esp + extra) & 0xffff);
  // RPL 1 and 2 are read as level 0, which undoes the bit set by call_to.
  const uint32_t rpl = (cs & 3) == 3 ? 3 : 0;
  if (kTraceBuild) {
    emLog("emRETF: NewCS:EIP = %x:%x\n", uint32_t(cs), eip);
    emLog("NewRPL = %x, emCPL = %x\n", rpl, emCPL);
  }
  // A return may stay at its level or go outward, never inward: at level 3 a popped CS of 0x08 is
  // refused with error 8.
  if ((cs & kNoRpl) == 0 || rpl < emCPL) refuse(kGeneralProtection, error_of(cs));
  SegmentCache target;
  emReadSelector(cs, kGeneralProtection, &target);
  eip = checked_offset(size, target, eip, rpl, kGeneralProtection);
  // On the outward path esp already stands past the immediate's bytes, where the outer ESP and SS
  // lie. For a 32-bit return with 8 extra bytes from ESP 0x100, EIP is at 0x100, CS at 0x104 and
  // the outer ESP at 0x110.
  if (rpl > emCPL)
    emOuterStack(size, rpl, extra, &esp);
  else
    frame.kernel.esp = esp;
  // This comes last because the outward path has by now set emCPL to the new level, from which CS
  // takes its RPL.
  enter(target, eip, kGeneralProtection);
  return 0;
}

void emOuterStack(uint32_t size, uint32_t level, uint32_t extra, uint32_t* stack_pointer) {
  const uint32_t new_esp = emPopOn(stack_pointer, size);
  const uint16_t new_ss = uint16_t(emPopOn(stack_pointer, size));
  SegmentCache ss;
  // SS is checked at the outer level while the old level still holds, so a bad SS is refused
  // before emCPL changes. The load then follows emSetCPL, as it is made at the new level.
  emCheckSS(new_ss, level, kGeneralProtection, &ss);
  emSetCPL(level);
  emLoadSR(EM_SS, new_ss, kGeneralProtection);
  // The extra bytes are released on the outer stack as well, since a gate call copied the
  // parameters: a popped ESP of 0x2000 with 8 extra gives 0x2008.
  const uint32_t esp = new_esp + extra;
  emFixedFrame().kernel.esp = emBig(emSegs[EM_SS]) ? esp : esp & 0xffff;
  static const struct {
    int segreg;
    const char* name;
  } kData[] = {{EM_ES, "ES"}, {EM_DS, "DS"}, {EM_FS, "FS"}, {EM_GS, "GS"}};
  for (const auto& r : kData) {
    SegmentCache& c = emSegs[r.segreg];
    // Registers without the S bit, conforming code, and segments of a DPL at or above the new
    // level are kept. The rest are cleared, so the outer level cannot go on using inner segments.
    if (!(c.attr & EM_ATTR_S) || (c.attr & kCodeKind) == kConforming || emDPL(c) >= level) continue;
    if (kTraceBuild)
      emLog("emOuterStack: Setting %s to zero: fr%s=%x, %s=%x, DPL=%d, CPL=%d\n", r.name, r.name,
            uint32_t(emShadowSel[r.segreg]), r.name, uint32_t(c.selector), uint32_t(emDPL(c)), level);
    c = SegmentCache{};
    emRemapped[r.segreg] = true;
  }
}
