/*
 * Carries the guest between real and protected mode, and Windows into and out of enhanced mode, by
 * writing the emulated control registers, table registers and segment caches directly. A restart
 * point must be stored in wnState before wnDoFastShut9 jumps to it, and wnFastPM1 loads LDTR, TR
 * and the scratch segment once, until wnFreeXMS clears the flag. The two switches that read guest
 * memory do so before changing a register, so a refused range leaves the guest's state alone.
 */
#include "descriptors/descriptor_tables.h"
#include "descriptors/segment_registers.h"
#include "dispatch/fault_counters.h"
#include "enhanced_mode.h"
#include "exceptions/recovery.h"
#include "guest_ranges.h"
#include "guest_registers.h"
#include "host/kernel_functions.h"
#include "host/trap_gates.h"
#include "host/vxlcall.h"
#include "memory/stack.h"
#include "patching/vxd_patching.h"
#include "patching/windows_version.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "service_state.h"
#include "transfers/stack_switch.h"

namespace {

constexpr uint16_t kFastLdt = 0x38, kFastTr = 0x88, kFastScratch = 0x4b, kFastCode = 0x5b, kNullRpl3 = 3;
constexpr uint16_t kRealModeCode = 0x78;
constexpr uint32_t kGdtrAt = 0x110, kIdtrAt = 0x11c;
constexpr uint16_t kRealModeIdtLimit = 0x3ff;

// A table register's image in guest memory: 16-bit limit, 24-bit base.
bool read_table_register(uint32_t linear, table_image* out) {
  uint8_t raw[6];
  if (!wnLinearRangeOk(linear, sizeof raw, false) || !wnCopyLinear(linear, raw, sizeof raw, false)) {
    wnRangeRefused("wnFastPM1", linear, sizeof raw);
    return false;
  }
  // Byte 5 is read but not used: ff 03 56 34 12 99 gives limit 0x3ff and base 0x123456.
  out->limit = uint16_t(raw[0] | raw[1] << 8);
  out->base = uint32_t(raw[2] | raw[3] << 8 | raw[4] << 16);
  return true;
}

void load_tr(uint16_t selector) {
  SegmentCache tss;
  GetDescriptor(&tss, selector);
  emTR = tr_image{uint8_t(tss.attr & 0x0f), {}, tss.base, tss.highest};
  emTRSelector = selector;
}

// The kernel's fast protected-mode switch by the stack the guest runs on.
void fast_switch(uint16_t sp) {
  // The flag lets each change reach the kernel once: SP 0x3000 turns the switch on, a second call
  // there does nothing, and only an SP in 0x4101-0x42ff turns it off. An SP outside both windows
  // keeps the current state.
  if (!wnState.fast_pm_switch && sp >= 0x2801 && sp <= 0x34ff) {
    ++emFaultCounters.set_hold_ints;
    pmkfFastPm(true);
    wnState.fast_pm_switch = 1;
  } else if (wnState.fast_pm_switch && sp >= 0x4101 && sp <= 0x42ff) {
    pmkfFastPm(false);
    wnState.fast_pm_switch = 0;
  }
}

int set_enhanced_mode(uint32_t on) {
  sysCallT block{SET_WIN_ENH_MODE, on, 0, 0, 0};
  // The failure becomes the service's own answer, unlike the other handlers here, which answer 0
  // even when they refuse.
  if (vxlCall(&block) != -1) return 0;
  emLog("ERROR setting Windows enhanced mode.\n");
  return -1;
}

}  // namespace

int wnReportFast9(DecodedInstruction*) {
  wnState.restart_segment = emSegs[EM_DS].selector;
  wnState.restart_offset = wnLow16(wnRegs().edx);
  return 0;
}

int wnDoFastShut9(DecodedInstruction*) {
  // Bit 1 is the x86 flag bit that is always set, so every other flag is cleared, IF included.
  vflags = 2;
  emIDTR = table_image{kRealModeIdtLimit, 0};
  emCR0 = EM_CR0_ET;
  emCPL = 0;
  emDR[7] = 0;
  emSetRealModeSegment(&emSegs[EM_CS], wnState.restart_segment, EM_ATTR_REAL_MODE);
  wnRegs().kernel.eip = wnState.restart_offset;
  wnRegs().kernel.esp = 0;
  return 0;
}

int wnFastPM1(DecodedInstruction*) {
  const uint32_t ds = emSegs[EM_DS].base;
  table_image gdtr, idtr;
  // Both images are read before either register is set, so a refused second read cannot leave a
  // new GDTR beside the old IDTR.
  if (!read_table_register(ds + kGdtrAt, &gdtr) || !read_table_register(ds + kIdtrAt, &idtr)) return 0;
  emGDTR = gdtr;
  emIDTR = idtr;
  emCR0 |= EM_CR0_PE;
  // These selectors have bit 2 clear and so name GDT entries, which is why the lookups follow the
  // GDTR load. Later calls reuse what was loaded here.
  if (!wnState.fast_pm_initialised) {
    GetDescriptor(&emLDTR, kFastLdt);
    load_tr(kFastTr);
    GetDescriptor(&wnState.scratch, kFastScratch);
    wnState.fast_pm_initialised = 1;
  }
  // With CPL 3 set below, IOPL 3 is what lets the guest run CLI, STI and port instructions under
  // the x86 privilege rules.
  vflags |= EM_FLAG_IOPL;
  emSegs[EM_FS] = emSegs[EM_GS] = SegmentCache{kNullRpl3, 0, 0, 0, 0, 0};
  emSegs[EM_ES] = emSegs[EM_SS] = emSegs[EM_DS] = wnState.scratch;
  GetDescriptor(&emSegs[EM_CS], kFastCode);
  emCPL = 3;
  for (bool& r : emRemapped) r = true;
  fast_switch(wnLow16(wnRegs().kernel.esp));
  return 0;
}

int wnDoFast386RM(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  SegmentCache code;
  GetDescriptor(&code, kRealModeCode);
  uint16_t word;
  if (!wnLinearRangeOk(code.base, 2, false) || !wnCopyLinear(code.base, &word, 2, false)) {
    wnRangeRefused("wnDoFast386RM", code.base, 2);
    return 0;
  }
  // The stack switch and the pushes either all happen or leave the guest as it was.
  const SegmentCache old_ss = emSegs[EM_SS];
  const uint32_t old_esp = r.kernel.esp, old_cpl = emCPL, old_flags = vflags;
  const uint16_t old_cs = emSegs[EM_CS].selector, old_ip = wnLow16(r.kernel.eip);
  const bool pushed = emProbeCall("wnDoFast386RM", [&] {
    emInnerStack(16, 0, 0, emTRSelector);
    // CS, IP and DX go down as words and EAX as a doubleword, ten bytes in all. DX and EAX must be
    // pushed before the code below overwrites them.
    emPush(16, old_cs);
    emPush(16, old_ip);
    emPush(16, wnLow16(r.edx));
    emPush(32, r.eax);
  });
  if (!pushed) {
    emSegs[EM_SS] = old_ss;
    r.kernel.esp = old_esp;
    emCPL = old_cpl;
    vflags = old_flags;
    return 0;
  }
  emSegs[EM_CS] = code;
  emSegs[EM_CS].selector = kRealModeCode;
  emRemapped[EM_CS] = emRemapped[EM_SS] = true;
  emCPL = 0;
  wnSetLow16(&r.edx, word);
  emCR0 &= ~EM_CR0_PE;
  r.eax = emCR0;
  emIDTR = table_image{kRealModeIdtLimit, 0};
  // emVexalFunc has already set EIP behind the three-byte trap, so the guest resumes in the new CS
  // at an offset one byte below the trap's own.
  r.kernel.eip -= 4;
  return 0;
}

int wnWinInitBroadcast(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  if (r.edx & 1) return 0;
  // Carry refuses the start and SI says why. The CPU is tested first, so a host that fails both
  // tests answers 1, not 2.
  if (vxl_hosting_cpu <= 3) {
    wnSetFlag(EM_FLAG_CF, true);
    wnSetLow16(&r.esi, 1);
  } else if (vxl_security > 1) {
    PatchVxdRMInit(emSegs[EM_ES].base + wnLow16(r.esi), wnLow16(r.edi));
    wnSetFlag(EM_FLAG_CF, false);
  } else {
    emLog("wnWinInitBroadcast: ERROR: Can't run Enhanced Mode with vxl_ldt_aflag = %d\n", vxl_security);
    wnSetFlag(EM_FLAG_CF, true);
    wnSetLow16(&r.esi, 2);
  }
  return 0;
}

int wnEnterWinEnh(DecodedInstruction*) { return set_enhanced_mode(1); }
int wnLeaveWinEnh(DecodedInstruction*) { return set_enhanced_mode(0); }

int wnFreeXMS(DecodedInstruction*) {
  const EmEntryFrame& r = wnRegs();
  if (emCR0 & EM_CR0_PG) {
    if (kTraceBuild) emLog("wnFreeXMS: Ignoring Free: Paging still on\n");
    return 0;
  }
  if (vxl_security > 1) {
    // Both registers count kilobytes and EAX is the exclusive end: EBX 0x400 and EAX 0x800 give
    // 0x100000 to 0x1fffff. 64 bits keep large values from wrapping.
    const int64_t bot = int64_t(r.ebx) * 1024, top = int64_t(r.eax) * 1024 - 1;
    if (kTraceBuild) emLog("wnFreeXMS: bot = 0x%x, top = 0x%x\n", uint32_t(bot), uint32_t(top));
    const int64_t ldt_bottom = emLDTR.base, ldt_top = int64_t(emLDTR.base) + emLDTR.highest;
    // Both ends are inclusive, so sharing a single byte with the LDT is enough to drop it.
    if (ldt_bottom <= top && bot <= ldt_top) {
      emLDTR = SegmentCache{};
      SetUnixLDTDescriptor(0xffffffffu, 0);
    }
  }
  wnState.emu_rsvd = 0;
  emReleaseGdtSels();
  RestoreUnixIDTGates();
  ClearWindowsVersion();
  // Makes the next wnFastPM1 load LDTR, TR and the scratch segment afresh instead of reusing the
  // old descriptors.
  wnState.fast_pm_initialised = 0;
  return 0;
}
