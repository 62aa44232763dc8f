#include "set_paging.h"

#include <sysdev.h>

#include "host/vxlcall.h"
#include "patching/vxd_patching.h"
#include "patching/windows_version.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "services/high_vm_base.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/symbols.h"
#include "w9x_hooks/display_base.h"

namespace {

constexpr uint32_t kFrame = 0xfffff000;
constexpr uint32_t kWin3DisplayBase = 0x4a0000;

}  // namespace

void SetPaging(bool on) {
  emLog("SetPaging %x\n", on ? 1u : 0u);
  const bool w9x = IsWin9x();
  sysCallT call{WIN_PAGE, on ? 1u : 0u, w9x ? 1u : 0u, emCR3 & kFrame, 0};
  if (vxlCall(&call) == -1) {
    emLog("Error enabling/disabling paging. errno=%d\n", emrt::em_errno);
    emExit(1);
  }
  if (on) {
    PatchVxDs();
    if (!w9x) SetDspVirtBase(kWin3DisplayBase);
    return;
  }
  SetDspVirtBase(0);
  ClearVxDPatches();
  ClearWinHighVMBase();
  emClearSymbols();
}
