// The guest's registers as they stood when the dispatcher began the event:
// a fault met while an instruction or a delivery runs is delivered from this
// state, as the processor does (a stack switch the fault cut short leaves the
// old stack, not a half-switched one). Memory already written stays written.
#pragma once

// Takes the snapshot (the fixed frame, the six segment registers with their
// marks, the level, the flags, CR0) and arms it.
void emSnapshotGuest();
// Puts the armed snapshot back; nothing when none is armed.
void emRestoreGuest();
// Disarms it (the event's state is final).
void emDropGuestSnapshot();
