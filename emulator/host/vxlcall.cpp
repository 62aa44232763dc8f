/*
 * Sends vm86 request blocks to the session node, ending the emulator when there is none; the
 * labelled form also logs a -1 result.
 */
#include "vxlcall.h"

#include "host_layer.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"

int32_t vxlCall(sysCallT* block) {
  if (int32_t(emParams.vxlsysfd) == -1) {
    emLog("vxlCall: Invalid vxlsysfd!\n");
    emExit(1);
  }
  return emVm86Request(int(emParams.vxlsysfd), block);
}

int32_t vxlCallMsg(sysCallT* block, const char* text) {
  int32_t result = vxlCall(block);
  if (result == -1) {
    emLog("vxlCall: %s\n", text);
    emLogFlush();
  }
  return result;
}
