/*
 * Announces coprocessor tracing at start-up and arms it through TS, when the build and mask ask
 * for it.
 */
#include "fp_trace.h"

#include "host/kernel_functions.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"

namespace {
constexpr uint32_t kTraceAllFp = 0x1000;
}

void emTraceFpInit() {
  if (!kTraceBuild || !(emTraceMask & kTraceAllFp)) return;
  emLog("emTraceFpInit: Tracing all FP instuctions\n");
  pmkfSetTs();
}
