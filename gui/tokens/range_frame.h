// The range frames of the device editor: a frame with a main list of IRQs,
// DMA channels or address ranges and, for direct custom tokens, a remap list
// beside it, with Add, Remove, Remap and two scroll arrows.
//
// The main list holds what the session sees (the devInfo's irq, dma,
// ioports, memmapped), the remap list the host's values (physirq, physdma,
// physioports, physmem): the main list is labelled "Virtual" (`...VirtLabel`)
// and the remap list "Physical Remapping" (`...PhysLabel`).
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "base/range_items.h"

// The userData of a range frame.
struct rangeGroup {
  Widget mainList;
  Widget remapList;
  Widget remapButton;
  Widget addButton;
  Widget removeButton;
};

// Roles of the widgets registered in their frame's rangeGroup.
enum : int { RANGE_ROLE_MAIN = 3, RANGE_ROLE_REMAP = 4, RANGE_ROLE_REMAP_BUTTON = 5, RANGE_ROLE_REMOVE = 6,
             RANGE_ROLE_ADD = 7 };

// Called after every change of a list (the editor marks its token modified).
extern void (*rangeListChanged)();

// Builds the frame "<prefix><kind>Frame" of the type (RANGE_IRQ ...) in the
// parent form; with_remap adds the remap list, its labels and Remap.
Widget buildRangeFrame(Widget parent, const char *prefix, const char *kind, int type, bool with_remap);
rangeGroup *frameGroup(Widget frame);
// Registers a widget of a range frame in its group.
void initConfigChild(Widget w, int role);
// Add of a list: the range dialog or the prompt.
void configAdd(Widget dialog, Widget add_button);
// Empties the frame's lists and fills them; nothing is selected after.
void fillRangeLists(Widget main_list, Widget remap_list, const ListItems &items);
// The item texts of a list.
std::vector<std::string> listItemTexts(Widget list);
// Shows the frame's remap list, its labels and Remap (direct tokens) or hides
// them (vpippi tokens).
void showRemapWidgets(Widget frame, bool shown);
// The editing buttons for root: Add always, Remove and Remap with a selection.
void updateRangeButtons(rangeGroup *group);
