// Image only: no Windows kernel is identified yet, so a code segment's first
// use patches nothing.
#include "pm_patching.h"

void PatchPMSegment(const SegmentCache&) {}
