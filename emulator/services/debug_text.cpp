#include "descriptors/segment_registers.h"
#include "enhanced_mode.h"
#include "exceptions/recovery.h"
#include "guest_registers.h"
#include "memory/segment_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "service_state.h"

namespace {

constexpr uint32_t kString = 128;
constexpr char kCarriageReturn = 0x0d;

// A carriage return ends the line; a line that fills the buffer without one
// is logged as it stands, so no character is lost.
int display_char(WnDebugLine& line, char c) {
  if (!kTraceBuild) return 0;
  emLog("%c", c);
  if (c != kCarriageReturn) line.text[line.count++] = c;
  if (c == kCarriageReturn || line.count == WN_DEBUG_LINE - 1) {
    line.text[line.count] = 0;
    emLog("%s", line.text);
    line.count = 0;
  }
  return 0;
}

// At most 127 characters of the NUL-terminated string at segment:offset; the
// offset wraps at 16 bits unless wide.
int display_string(const char* line, int segreg, uint32_t offset, bool wide) {
  if (!kTraceBuild) return 0;
  char text[kString] = {};
  uint32_t n = 0;
  emProbeCall("Reading String", [&] {
    const SegmentCache& segment = emSegs[segreg];
    for (; n < kString - 1; ++n) {
      char c = 0;
      emSegmentAccess(segment, wide ? offset + n : (offset + n) & 0xffff, 1, false, 13, &c);
      if (c == 0) break;
      text[n] = c;
    }
  });
  text[n] = 0;
  emLog(line, text);
  return 0;
}

}  // namespace

int wnDisplayCharAL(DecodedInstruction*) { return display_char(wnState.lines[0], char(wnLow8(wnRegs().eax))); }
int wnDisplayCharDL(DecodedInstruction*) { return display_char(wnState.lines[1], char(wnLow8(wnRegs().edx))); }
int wnDisplayStrESSI(DecodedInstruction*) {
  return display_string("wnDisplayStrESSI called. -%s-\n", EM_ES, wnLow16(wnRegs().esi), false);
}
int wnDisplayStrDSESI(DecodedInstruction*) {
  return display_string("wnDisplayStrDSESI called. -%s-\n", EM_DS, wnRegs().esi, true);
}
int wnDisplayStrDSSI(DecodedInstruction*) {
  return display_string("wnDisplayStrDSSI called. -%s-\n", EM_DS, wnLow16(wnRegs().esi), false);
}
