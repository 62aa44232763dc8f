/*
 * Ends the emulator's own process: it logs the reason, settles the log as the build requires, and
 * raises SIGTERM on itself. An exit request first reports the earlier fault and then takes the
 * same way out with code 2, which skips the unknown-trap report.
 */
#include "em_exit.h"

#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "services/statistics.h"
#include "em_state.h"
#include "trace/exception_report.h"

namespace {
constexpr uint16_t kPlatformWithoutSignals = 1;
}

void emExit(int code) {
  if (code == 1) {
    emLog("\nemExit: non zero ExitCode %x. Unknown Trap.\n", 1);
    emExceptionTrace(EX_VXL_EXIT, 0);
  }
  if (kTraceBuild) {
    wnDumpStats();
    emLogClose();
    // An exit request has put emVxlExitSig on SIGTERM; without the default action back in place,
    // the kill below would only run that handler.
    if (emParams.platform != kPlatformWithoutSignals) emrt::sigaction(emrt::EM_SIGTERM, emrt::EM_SIG_DFL);
  } else {
    int32_t length = emLogEnd();
    if (length > 0) emLog("emExit: ftell != 0.\n");
    else if (length == 0) emLogRemove();
    emLogClose();
  }
  emrt::kill(emrt::getpid(), emrt::EM_SIGTERM);
  emrt::pause();
  emrt::exit(1);
}

void emVxlExitSig(int signal) {
  emLogFlush();
  emLog("\nemVxlExitSig: ignoring pending signal %d\n", signal);
}

void emExitRequest(const EmEntryFrame& frame) {
  if (kTraceBuild && emrt::sigaction(emrt::EM_SIGTERM, emVxlExitSig) != 0)
    emLog("EX_VXL_EXIT: cannot install emVxlExitSig for SIGTERM, errno %d\n", emrt::em_errno);
  emLog("EX_VXL_EXIT induced exit.\n");
  emLog("Original fault information follows:\n\n");
  // An error word of 0x000e0004 is reported as trap 14 with error 4.
  emExceptionTrace(frame.kernel.error >> 16, frame.kernel.error & 0xffff);
  emExit(2);
}
