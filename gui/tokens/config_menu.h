// The custom frame's configuration menu "customConfigMenu": one entry per
// range frame (IRQ, DMA, I/O port, memory-mapped I/O, upper memory), the
// chosen entry's frame shown in the place of the others.
#pragma once

#include <X11/Intrinsic.h>

#include "base/token_fields.h"

// Builds the menu in the parent; each entry's userData is its frame. The IRQ
// entry is current and its frame shown.
Widget buildConfigMenu(Widget parent, Widget frames[RANGE_KINDS]);
// Shows the entry's frame in place of the one shown so far.
void showConfigFrame(Widget menu, Widget entry);
// Whether the frames show their remap lists (direct tokens) or not (vpippi
// tokens); the shown frame is arranged at once, the others when chosen.
void setConfigRemap(Widget menu, bool shown);
