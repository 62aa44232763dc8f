/*
 * Tells the kernel module about paging changes and keeps the Windows patches, display base, high
 * VM base and symbols in step with them. Both entry points send through send_win_page, which takes
 * the directory from emCR3, so emCR3 must be current first.
 */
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

// WIN_PAGE with CR3's directory; a failure ends the emulator.
void send_win_page(bool on, bool w9x) {
  sysCallT call{WIN_PAGE, on ? 1u : 0u, w9x ? 1u : 0u, emCR3 & kFrame, 0};
  if (vxlCall(&call) == -1) {
    emLog("Error enabling/disabling paging. errno=%d\n", emrt::em_errno);
    emExit(1);
  }
}

}  // namespace

void SetPaging(bool on) {
  emLog("SetPaging %x\n", on ? 1u : 0u);
  const bool w9x = IsWin9x();
  send_win_page(on, w9x);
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

void emLoadCR3(uint32_t value) {
  // Compared before emCR3 is overwritten; a change in the low 12 bits alone, as from 0x23000 to
  // 0x23018, sends nothing.
  const bool new_directory = ((value ^ emCR3) & kFrame) != 0;
  emCR3 = value;
  if ((emCR0 & EM_CR0_PG) && new_directory) send_win_page(true, IsWin9x());
}
