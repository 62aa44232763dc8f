/*
 * Moves guest state between an event's frame and the emulator's globals. The take functions run at
 * the start of an event, and emWriteBack stores the outcome once an instruction or a delivery is
 * done. A shadow selector is what the host has loaded, while the segment cache holds the guest's
 * own view, so in protected mode a frame selector that differs from its shadow shows that the
 * guest reloaded the register. Registers marked remapped go through MapSelector before the shadows
 * are copied into the frame.
 */
#include "guest_frame.h"

#include "descriptors/descriptor_tables.h"
#include "descriptors/guest_tables.h"
#include "descriptors/map_selector.h"
#include "descriptors/segment_registers.h"
#include "dispatch_state.h"
#include "resume.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"

namespace {

constexpr int kLoadOrder[EM_SEGMENT_REGISTERS] = {EM_CS, EM_FS, EM_GS, EM_ES, EM_SS, EM_DS};
// The emulator's reserved LDT selectors a real-mode guest's registers stand on.
constexpr uint16_t kRealModeShadows[EM_SEGMENT_REGISTERS] = {0x46, 0x4e, 0x56, 0x5e, 0x66, 0x6e};
constexpr uint8_t kRealModeCode = 0x9b;  // present, DPL 0, readable code, accessed
const char* const kNames[EM_SEGMENT_REGISTERS] = {"ES", "CS", "SS", "DS", "FS", "GS"};

void load_register(int r, uint16_t selector) {
  GetDescriptor(&emSegs[r], selector);
  emShadowSel[r] = selector;
  emRemapped[r] = false;
  if (r == EM_CS) {
    // The guest's levels 0-2 run at host level 2.
    emCPL = (selector & 3) == 3 ? 3 : 0;
    // The RPL is replaced by the guest's level: RPL 2 means level 0, so a cached selector 0x2a
    // becomes 0x28.
    emSegs[EM_CS].selector = uint16_t((emSegs[EM_CS].selector & 0xfffc) | emCPL);
  }
}

// The guest's LDT entry read again (the host may hold a copy the guest has changed since).
void reread_ldt_entry(int r) {
  // Read into a local first, so that a failed read leaves the cached segment as it was.
  SegmentCache fresh;
  if (emTryReadSelector(emSegs[r].selector, &fresh) != 0) return;
  fresh.selector = emSegs[r].selector;
  emSegs[r] = fresh;
}

void map_register(int r) {
  if (MapSelector(r, 1) != 0) {
    emLog("wnPMFault: cannot map %s selector %x\n", kNames[r], uint32_t(emSegs[r].selector));
    // The guest cannot run without CS or SS, so failing to map them is fatal; another register
    // gets the null selector, which can be held but not used for memory access.
    if (r == EM_CS || r == EM_SS) emExit(1);
    emShadowSel[r] = 0;
    emRemapped[r] = false;
  }
  // The processor holds interrupts off for one instruction after SS is loaded, so that the stack
  // pointer can be set with it; the pending step reproduces that.
  if (r == EM_SS && (vflags & EM_FLAG_IF)) emDispatch.pending_step = EM_STEP_SS_LOADED;
}

}  // namespace

uint16_t emFrameSelector(const EmEntryFrame& frame, int r) {
  switch (r) {
    case EM_ES: return uint16_t(frame.es);
    case EM_CS: return uint16_t(frame.kernel.cs);
    case EM_SS: return uint16_t(frame.kernel.ss);
    case EM_DS: return uint16_t(frame.ds);
    case EM_FS: return uint16_t(frame.fs);
    default: return uint16_t(frame.gs);
  }
}

void emTakeProtectedModeGuest(const EmEntryFrame& frame) {
  const bool all = emDispatch.not_pm_resume;
  for (int r : kLoadOrder) {
    const uint16_t selector = emFrameSelector(frame, r);
    if (all || selector != emShadowSel[r]) load_register(r, selector);
    else if (vxl_security == 2 && (emSegs[r].selector & 4)) reread_ldt_entry(r);
  }
  emDispatch.not_pm_resume = false;
  // TF and NT in the frame may come from the last resume and not from the guest, so both are
  // dropped and NT returns from the recorded value.
  uint32_t flags = emGuestIopl(frame.kernel.eflags) & ~(EM_FLAG_NT | EM_FLAG_TF);
  if (emDispatch.guest_nt) flags |= EM_FLAG_NT;
  if (emDispatch.if_forced_off) flags |= EM_FLAG_IF;
  emDispatch.if_forced_off = false;
  vflags = flags;
  emCR0 = frame.kernel.cr0;
  emCR2 = frame.kernel.cr2;
}

uint32_t emGuestIopl(uint32_t frame_flags) {
  const bool given_as_2 = emDispatch.guest_iopl0 && (frame_flags & EM_FLAG_IOPL) == 0x2000;
  // The mark serves one call. With it set, flags 0x2246 become 0x0246, while 0x3246 stays, since
  // its IOPL is not the 2 that was given.
  emDispatch.guest_iopl0 = false;
  return given_as_2 ? frame_flags & ~EM_FLAG_IOPL : frame_flags;
}

void emTakeRealModeGuest(const EmEntryFrame& frame, uint8_t attr) {
  const emFrame& k = frame.kernel;
  // Here all six selectors come from the kernel part of the frame, unlike the protected-mode path,
  // which finds ES, DS, FS and GS outside it.
  const uint32_t values[EM_SEGMENT_REGISTERS] = {k.es, k.cs, k.ss, k.ds, k.fs, k.gs};
  const bool v86 = attr == EM_ATTR_V86;
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    emSetRealModeSegment(&emSegs[r], uint16_t(values[r]), attr);
    emShadowSel[r] = v86 ? 0 : kRealModeShadows[r];
    emRemapped[r] = false;
  }
  emCPL = v86 ? 3 : 0;
}

void emWriteBack(EmEntryFrame* frame, const DecodedInstruction* insn) {
  emFrame& k = frame->kernel;
  k.cr0 = emCR0;
  k.eflags = vflags;
  if (emInRealMode()) {
    // A base of 0x12340 gives CS 0x1234.
    emSegs[EM_CS].selector = uint16_t(emSegs[EM_CS].base >> 4);
    return;
  }
  if (emInV86Task()) {
    k.trapno = 0;
    return;
  }
  // The guest's NT as written back: a chained event starts from it (a
  // delivery cleared it, a task switch set it) without a resume between.
  emDispatch.guest_nt = (vflags & EM_FLAG_NT) != 0;
  // Done before the loop, so that no register is mapped from a table entry as it stood before the
  // write.
  if (insn && insn->write_size) emInvalidateWrittenRange(insn->write_address, insn->write_size);
  for (int r : kLoadOrder)
    if (emRemapped[r]) map_register(r);
  emShadowsToFrame(frame);
  k.trapno = 1;
}

void emShadowsToFrame(EmEntryFrame* frame) {
  frame->es = emShadowSel[EM_ES];
  frame->ds = emShadowSel[EM_DS];
  frame->fs = emShadowSel[EM_FS];
  frame->gs = emShadowSel[EM_GS];
  frame->kernel.cs = emShadowSel[EM_CS];
  frame->kernel.ss = emShadowSel[EM_SS];
}

void emRealModeToAliases() {
  // Read before the loop, which marks every register as remapped and would hide whether CS was
  // loaded by the routine.
  const bool own_cs = emRemapped[EM_CS];
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    if (emRemapped[r]) continue;  // loaded by the routine (the fast switch): mapped as it stands
    SegmentCache& c = emSegs[r];
    // Clearing the RPL matches level 0: the shadow 0x46 gives the guest selector 0x44.
    c.selector = uint16_t(kRealModeShadows[r] & 0xfffc);
    c.attr = r == EM_CS ? kRealModeCode : EM_ATTR_REAL_MODE;
    emRemapped[r] = true;
  }
  if (!own_cs) emCPL = 0;
  for (int r : kLoadOrder) map_register(r);
}
