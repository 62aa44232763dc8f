// The write-watch step: a guest write through a segment made read-only
// because it covers a descriptor table (MapSelector) runs for one step with
// the segment writable; afterwards the table entries the write covered are
// invalidated and the segment goes back to its read-only form. The
// dispatcher decides when a step begins and ends.
#pragma once

#include <stdint.h>

// Installs segment register segreg's host descriptor writable for a write of
// length bytes at offset: false (nothing installed) when the range does not
// lie inside the segment or the register has no host descriptor.
bool emWriteWatchInstall(int segreg, uint32_t offset, uint32_t length);
// Ends the step: the covered entries invalidated, the descriptor put back.
void emWriteWatchRestore();
bool emWriteWatchActive();
