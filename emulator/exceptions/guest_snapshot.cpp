/*
 * Keeps one static copy of the guest's registers for faults that cut an event short. Taking a
 * snapshot overwrites the last one, and restoring leaves it armed, so the same state can be put
 * back again until it is dropped.
 */
#include "guest_snapshot.h"

#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

struct GuestSnapshot {
  bool armed;
  EmEntryFrame frame;
  SegmentCache segs[EM_SEGMENT_REGISTERS];
  bool remapped[EM_SEGMENT_REGISTERS];
  uint32_t cpl, flags, cr0;
} snapshot;

}  // namespace

void emSnapshotGuest() {
  snapshot.frame = emFixedFrame();
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    snapshot.segs[r] = emSegs[r];
    snapshot.remapped[r] = emRemapped[r];
  }
  snapshot.cpl = emCPL;
  snapshot.flags = vflags;
  snapshot.cr0 = emCR0;
  // Armed last, once the copy is whole.
  snapshot.armed = true;
}

void emRestoreGuest() {
  if (!snapshot.armed) return;
  emFixedFrame() = snapshot.frame;
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    emSegs[r] = snapshot.segs[r];
    emRemapped[r] = snapshot.remapped[r];
  }
  emSetCPL(snapshot.cpl);
  vflags = snapshot.flags;
  emCR0 = snapshot.cr0;
}

void emDropGuestSnapshot() { snapshot.armed = false; }
