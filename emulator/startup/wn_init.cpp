/*
 * Brings the emulator from its first entry to the point where it can handle guest events. The
 * parameter block is copied first because the later steps read it from emParams, and the log opens
 * before any request that may have to report a failure. The kernel module then receives the
 * descriptors, the entry points and the addresses of the guest state, and its answers go into the
 * globals of em_state. A refused descriptor is only logged, but a different interface id ends the
 * process.
 */
#include "wn_init.h"

#include <sysdev.h>

#include "coprocessor/fp_trace.h"
#include "descriptors/descriptor_tables.h"
#include "dispatch/fault_dispatch.h"
#include "em_exit.h"
#include "em_state.h"
#include "entry_frame.h"
#include "host/host_layer.h"
#include "host/vxlcall.h"
#include "patching/hlt_table.h"
#include "patching/paging_off.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "trace/trace_ring.h"

// The raw-word form has no place for these offset bits: they would land in the gate's parameter
// count. For 0xBF0021A0 the byte is 00.
static_assert((EM_GATE_ENTRY & 0x00ff0000u) == 0, "the gate's raw-word request needs offset bits 16-23 zero");

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kLowGuest = 0x8000, kHighGuest = 0x100000, kHighGuestEnd = 0x110000;
constexpr uint32_t kFlatLimit = 0xbffff;  // pages: everything below the kernel
// Code and stack are present segments of privilege level 1; the gate is a 32-bit call gate that
// level 3 may use.
constexpr uint32_t kCodeAccess = 0xba, kStackAccess = 0xb3, kGateAccess = 0xec;
constexpr uint32_t kPageGranular32 = 0xc;
constexpr uint32_t kMaxAccessLevel = 2;

// One byte per page read and written back: the pages are present and writable
// before any fault handler runs.
void touch(volatile uint8_t* from, volatile uint8_t* to) {
  for (volatile uint8_t* p = from; p < to; p += kPage) *p = *p;
}

// The same for guest addresses: eight pages from 0 to 0x8000 and sixteen from 0x100000 to
// 0x110000.
void touch_guest(uint32_t from, uint32_t to) {
  for (uint32_t at = from; at < to; at += kPage) {
    volatile uint8_t* p = guestLinear(at);
    *p = *p;
  }
}

void open_log() {
  // A path field without a NUL is taken cut at its size.
  char path[sizeof emParams.log_path + 1];
  emrt::memcpy(path, emParams.log_path, sizeof emParams.log_path);
  path[sizeof emParams.log_path] = 0;
  emLogOpen(path);
  emTraceMask = emParams.trace_mask;
  if (kTraceBuild) {
    emLog("wnInit: debug = %x\n", emParams.trace_mask);
    emLog("platform=%d, vxlsysfd=%x, spipefd=%x\n", emParams.platform, emParams.vxlsysfd, emParams.spipefd);
    emLog("wnInit: logfile %s, vxlwindbg = %x\n", path, emParams.vxlwindbg);
    emLog("wnInit: emTraceMask = %x, &emTraceMask = %lx\n", emTraceMask, static_cast<unsigned long>(uintptr_t(&emTraceMask)));
  }
}

// The request is a local copy whose address is good only during the call. The result is dropped: a
// failure is logged under the label and start-up goes on.
void set_ldt_dscr(dscr_req request, const char* label) {
  sysCallT call{SET_LDT_DSCR, uint32_t(uintptr_t(&request)), 0, 0, 0};
  vxlCallMsg(&call, label);
}

// Has to run before setup_em, which names the code and stack selectors to the module.
void install_descriptors() {
  set_ldt_dscr({EM_SEL_CODE, 0, kFlatLimit, kCodeAccess, kPageGranular32}, "wnInit U_EMCS");
  set_ldt_dscr({EM_SEL_STACK, 0, kFlatLimit, kStackAccess, kPageGranular32}, "wnInit U_EMSS");
  set_ldt_dscr(emGateRequest(emParams.platform, EM_GATE_ENTRY), "wnInit U_EMGS");
}

void setup_em() {
  em_setup setup{EM_SEL_CODE, EM_FAULT_ENTRY_V86, EM_FAULT_ENTRY_PM, EM_SEL_STACK, EM_STACK_TOP};
  sysCallT call{SETUP_EM, uint32_t(uintptr_t(&setup)), 0, 0, 0};
  vxlCallMsg(&call, "wnInit SETUP_EM");
}

void load_em_params() {
  // The module receives the addresses of the live variables, not their values, so these must stay
  // where they are for the life of the process.
  em_load_args args{EM_PATCH_MARKER,
                    uint32_t(uintptr_t(&vflags)),
                    uint32_t(uintptr_t(&emIDTR)),
                    uint32_t(uintptr_t(&emTR)),
                    uint32_t(uintptr_t(&emGDTR)),
                    1};
  em_kernel_info info{};
  sysCallT call{LOAD_EM_PARAMS, uint32_t(uintptr_t(&args)), uint32_t(uintptr_t(&info)), 0, 0};
  int32_t id = vxlCallMsg(&call, "wnInit LOAD_EM_PARAMS");
  // Checked before any field of the reply is used. Code 2 fits because the reason is already
  // logged, and emExit does not return.
  if (id != EM_INTERFACE_ID) {
    emLog("\nFATAL ERROR: Kernel-Emulator Interface Mismatch: KernelID=%d, EMID=%d\n\n", id, EM_INTERFACE_ID);
    emExit(2);
  }
  vxl_security = info.ldt_aflag;
  if (kTraceBuild) emLog("vxl_security = %d\n", vxl_security);
  if (vxl_security > kMaxAccessLevel) {
    emLog("WARNING: ldt access flag=%i\n illegal", vxl_security);
    vxl_security = 0;
  }
  emKernVflagsAddr = info.vflags_addr;
  vxl_hosting_cpu = info.hosting_cpu;
  HaveFPU = info.have_fpu;
  if (kTraceBuild) {
    emLog("vmonstate->v_flags addr = 0x%x\n", emKernVflagsAddr);
    emLog("vxl_hosting_cpu = %d\n", vxl_hosting_cpu);
    emLog("HaveFPU = %d\n", HaveFPU);
  }
  if (HaveFPU) emTraceFpInit();
}

void fill_cpuid_table() {
  // One leaf is assumed so that the loop runs at all; leaf 0 then sets the real bound while the
  // loop is under way. If leaf 0 reports 2, the count becomes 3. The comparison comes before the
  // addition, so 0xffffffff gives 6 and does not wrap.
  emCpuidCount = 1;
  for (int32_t leaf = 0; leaf < emCpuidCount; ++leaf) {
    uint32_t out[4];
    if (!wnCPUID(uint32_t(leaf), out)) {
      emLog("wnInit: : CPUID instruction not supported\n");
      emCpuidCount = -1;
      return;
    }
    if (kTraceBuild) {
      emLog("wnInit: wnCPUID input eax=%x success\n", leaf);
      emLog("  EAX=%08x, EBX=%08x, ECX=%08x, EDX=%08x\n", out[0], out[1], out[2], out[3]);
    }
    emCpuidTable[leaf] = CpuidLeaf{out[0], out[1], out[2], out[3]};
    if (leaf == 0) emCpuidCount = out[0] >= EM_CPUID_LEAVES - 1 ? EM_CPUID_LEAVES : int32_t(out[0]) + 1;
  }
}

}  // namespace

// For platform 1 the fields hold offset and selector plainly. Otherwise they are chosen so that
// packing them as an ordinary segment descriptor yields a gate: 0xBF0021A0 becomes base 0xBF000035
// and limit 0x21A0, which puts selector 0x35 and the offset's halves where a call gate has them.
dscr_req emGateRequest(uint16_t platform, uint32_t offset) {
  if (platform == 1) return {EM_SEL_GATE, offset, EM_SEL_CODE, kGateAccess, 0};
  return {EM_SEL_GATE, (offset & 0xffff0000u) | EM_SEL_CODE, offset & 0xffff, kGateAccess, 0};
}

extern "C" void wnInit() {
  emZeroFsGs();
  emrt::memcpy(&emParams, &emImageParams, sizeof emParams);
  // The link ends the file part on a page boundary, so the last file-backed
  // page holds nothing beyond it to clear.
  touch(reinterpret_cast<uint8_t*>(emDataStart), reinterpret_cast<uint8_t*>(emFileEnd));
  touch_guest(0, kLowGuest);
  touch_guest(kHighGuest, kHighGuestEnd);
  open_log();
  HltInit();
  install_descriptors();
  setup_em();
  load_em_params();
  InitGDTLDT(emKernVflagsAddr);
  emResetFaultDispatch();
  emCR0 = EM_CR0_ET;
  // The resume stub reads PE from the frame. With only ET set, it skips loading the segment
  // registers, as real mode needs.
  emFixedFrame().kernel.cr0 = EM_CR0_ET;
  if (emParams.flags & EM_FLAG_NO_WINPAGING) {
    if (kTraceBuild) emLog("wnInit: Setting Windows Paging OFF\n");
    EnablePagingOffPatch();
  }
  fill_cpuid_table();
  if (kTraceBuild) emTraceRingInit();
}
