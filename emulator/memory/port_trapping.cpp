/*
 * Tells the kernel which ports to trap and remembers what it was told in emPortTrapping. Loading
 * passes on the range of the TSS's bitmap, or asks for every port to be trapped; unloading
 * withdraws it. EmPortTrapping chooses between the two from the mask of video ports, and
 * EmNewLDTLoaded repeats the plain load. A bitmap must have been loaded before EmPortTrapping has
 * any effect.
 */
#include "port_trapping.h"

#include "descriptors/descriptor_types.h"
#include "host/vxlcall.h"
#include "linear_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

PortTrappingState emPortTrapping;

namespace {

constexpr uint32_t kBitmapOffsetField = 102;
constexpr uint8_t kAllVideo = 0x1f;

// Zero means the port is not one of the five tracked ones, which the caller uses as its test.
uint8_t video_bit(uint16_t port) {
  switch (port) {
    case 0x3c0: return 0x01;
    case 0x3df: return 0x02;
    case 0x3b4: return 0x04;
    case 0x3b5: return 0x08;
    case 0x3ba: return 0x10;
    default: return 0;
  }
}

bool trapping_traced() { return emTraced(EM_TRACE_IO_BITMAP); }

}  // namespace

void emLoadTssIOBitmap(bool trap_all) {
  if (emTR.type == 0) {
    emLog("emLoadTssIOBitmap: TSS Not Present\n");
    return;
  }
  if (!emTssIs32(emTR.type)) {
    emLog("emLoadTssIOBitmap: Not a 386 TSS\n");
    return;
  }
  uint16_t offset = 0;
  if (emTR.limit >= kBitmapOffsetField + 1) emLinearAccess(emTR.base + kBitmapOffsetField, 2, 0, false, &offset);
  sysCallT call{SET_VIOBMAP, emTR.base + offset, emTR.base + emTR.limit, trap_all ? 1u : 0u, 0};
  if (emTraced(EM_TRACE_VERBOSE)) emLog("emLoadTssIOBitmap: SET_VIOBMAP: %x, %x, %x\n", call.a1, call.a2, call.a3);
  // The state changes only once the kernel has accepted the call; after a failure it still
  // describes the previous setting.
  if (vxlCallMsg(&call, "emLoadTssIOBitmap: Error setting IOBMAP.") == -1) return;
  emPortTrapping.bitmap_set = true;
  emPortTrapping.trap_all = trap_all;
}

void emUnLoadTssIOBitmap() {
  if (!emPortTrapping.bitmap_set) {
    if (kTraceBuild) emLog("emUnLoadTssIOBitmap: No bitmap set\n");
    return;
  }
  sysCallT call{SET_VIOBMAP, 0xffffffffu, 0xffffffffu, 0, 0};
  if (emTraced(EM_TRACE_VERBOSE)) emLog("emUnLoadTssIOBitmap: SET_VIOBMAP: %x, %x, %x\n", call.a1, call.a2, call.a3);
  vxlCallMsg(&call, "emUnLoadTssIOBitmap: Error setting IOBMAP.");
  // Clears the video mask and trap_all along with bitmap_set, whatever the call answered.
  emPortTrapping = PortTrappingState{};
}

void EmPortTrapping(uint16_t port, bool enable, bool global) {
  const char* how = enable ? "Enable" : "Disable";
  const char* where = global ? "Global" : "Local";
  if (!emPortTrapping.bitmap_set) {
    if (trapping_traced()) emLog("EmPortTrapping: emIOBitmapSet NOT SET!\n");
    return;
  }
  if (const uint8_t bit = video_bit(port)) {
    if (enable) emPortTrapping.video_mask |= bit;
    else emPortTrapping.video_mask &= uint8_t(~bit);
    const uint8_t mask = emPortTrapping.video_mask;
    // The TSS's bitmap suffices once the five ports agree. Enabling 0x3c0 from an empty mask gives
    // 0x01, a partial mask that starts trapping everything; the fifth enable reaches 0x1f and goes
    // back to the bitmap. Disabling one then gives a partial mask again, until the last disable
    // brings it to 0.
    if ((enable && mask == kAllVideo) || (!enable && mask == 0)) {
      if (trapping_traced()) emLog("EmPortTrapping: %s/%s: Video: Revexal bitmap\n", how, where);
      emLoadTssIOBitmap(false);
      return;
    }
    if (trapping_traced()) emLog("EmPortTrapping: %s/%s: Video: Not all masked\n", how, where);
    // Further changes within a partial mask need no second call, as every port is trapped already.
    if (!emPortTrapping.trap_all) {
      if (trapping_traced()) emLog("EmPortTrapping: Video: starting to TrapAllIOs\n");
      emLoadTssIOBitmap(true);
    }
    return;
  }
  // The ports between 0x3c0 and 0x3df change neither the mask nor the kernel's bitmap.
  if (port >= 0x3c1 && port <= 0x3de) return;
  // Loading the plain bitmap now would end the trapping that a partial video mask depends on.
  if (emPortTrapping.trap_all) {
    if (trapping_traced()) emLog("EmPortTrapping: Non-video:TrapAllIOs-nowork\n");
    return;
  }
  if (trapping_traced()) emLog("EmPortTrapping: %s/%s: Non-Video: Revexal bitmap\n", how, where);
  emLoadTssIOBitmap(false);
}

void EmNewLDTLoaded() {
  // A plain load would clear trap_all, so it is left out while every port is trapped.
  if (emPortTrapping.trap_all) return;
  if (emTraced(EM_TRACE_IO_BITMAP) && emTraced(EM_TRACE_VERBOSE)) emLog("EmNewLDTLoaded: Revexal bitmap\n");
  emLoadTssIOBitmap(false);
}
