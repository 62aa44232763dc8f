#include "high_vm_base.h"

#include "descriptors/host_form.h"
#include "enhanced_mode.h"
#include "guest_registers.h"
#include "host/vxlcall.h"
#include "page_flush.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "service_state.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kLowestBase = 0x400000;  // the area starts 4 MB below the base Windows names

void send(uint32_t base, const char* failure) {
  sysCallT block{SET_WIN_HIGHVMBASE, base, 0, 0, 0};
  vxlCallMsg(&block, failure);
}

}  // namespace

// EAX in megabytes; a base that would wrap (EAX << 20 past 32 bits) or lie
// below 4 MB or at the memory image is refused and changes nothing.
int wnSetWinHighVMBase(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  const uint64_t bytes = uint64_t(r.eax) << 20;
  if (bytes < kLowestBase || bytes >= EM_GUEST_TOP) {
    emLog("wnSetWinHighVMBase: refused high VM base of %x MB\n", r.eax);
    return 0;
  }
  r.eax = uint32_t(bytes);
  WinHighVMBase = uint32_t(bytes - kLowestBase);
  if (kTraceBuild) emLog("WinHighVMBase = %x\n", WinHighVMBase);
  send(WinHighVMBase, "wnSetWinHighVMBase: FAILED SET_WIN_HIGHVMBASE");
  return 0;
}

void ClearWinHighVMBase() {
  WinHighVMBase = 0;
  send(0, "ClearWinHighVMBase: FAILED SET_WIN_HIGHVMBASE");
}

void wnFlushHighVMArea() {
  if (WinHighVMBase == 0 || WinHighVMBase >= EM_GUEST_TOP) return;
  wnFlushPages(WinHighVMBase, (EM_GUEST_TOP - WinHighVMBase) / kPage);
}
