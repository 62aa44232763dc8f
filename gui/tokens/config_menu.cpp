/*
 * Builds an option menu whose entries each carry a range frame in their userData, and keeps one of
 * these frames managed at a time. The builder's first selection and the user's later choices both
 * go through showConfigFrame, which swaps the frames and notes the shown one in a heap state hung
 * on the menu's own userData. The remap setting lives in the same state, so a hidden frame takes
 * it over when it is next shown.
 */
#include "config_menu.h"

#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

#include <cstdlib>

#include "base/gui_text.h"
#include "range_frame.h"
#include "runtime/dialog_runtime.h"
#include "runtime/widget_helpers.h"

namespace {

struct ConfigMenuState {
  Widget shownFrame;
  bool remapShown;
};

struct EntryRow {
  const char *name;
  const char *label;  // the text's buffer, loaded before the menu is built
};
// Row k is paired with frames[k] in buildConfigMenu, so the rows must keep the order of the
// caller's frames.
const EntryRow kEntries[RANGE_KINDS] = {
    {"customConfigIRQ", guiText.GUI_IRQ_LABEL},       {"customConfigDMA", guiText.GUI_DMA_LABEL},
    {"customConfigIOPort", guiText.GUI_IOPORT_LABEL}, {"customConfigMM", guiText.GUI_MM_LABEL},
    {"customConfigUMB", guiText.GUI_UMB_LABEL},
};

ConfigMenuState *stateOf(Widget menu) {
  XtPointer data = nullptr;
  XtVaGetValues(menu, XmNuserData, &data, nullptr);
  return static_cast<ConfigMenuState *>(data);
}

Widget frameOfEntry(Widget entry) {
  XtPointer data = nullptr;
  XtVaGetValues(entry, XmNuserData, &data, nullptr);
  return static_cast<Widget>(data);
}

void chosen(Widget entry, XtPointer menu, XtPointer) { showConfigFrame(static_cast<Widget>(menu), entry); }

void freeState(Widget, XtPointer state, XtPointer) { free(state); }

}  // namespace

Widget buildConfigMenu(Widget parent, Widget frames[RANGE_KINDS]) {
  Widget pulldown = XmCreatePulldownMenu(parent, const_cast<char *>("customConfig"), nullptr, 0);
  XmString label = makeXmString(guiText.GUI_CONFIG_MENU_LABEL);
  auto *state = static_cast<ConfigMenuState *>(calloc(1, sizeof(ConfigMenuState)));
  state->remapShown = true;
  Arg args[3];
  XtSetArg(args[0], XmNsubMenuId, pulldown);
  XtSetArg(args[1], XmNlabelString, label);
  XtSetArg(args[2], XmNuserData, state);
  Widget menu = XmCreateOptionMenu(parent, const_cast<char *>("customConfigMenu"), args, 3);
  XmStringFree(label);
  // The state lives exactly as long as the menu widget, whose destruction frees it.
  XtAddCallback(menu, XmNdestroyCallback, freeState, state);
  Widget first = nullptr;
  for (int k = 0; k < RANGE_KINDS; k++) {
    XmString text = makeXmString(kEntries[k].label);
    Widget entry = XtVaCreateManagedWidget(kEntries[k].name, xmPushButtonWidgetClass, pulldown, XmNlabelString, text,
                                           XmNuserData, frames[k], nullptr);
    XmStringFree(text);
    XtAddCallback(entry, XmNactivateCallback, chosen, menu);
    if (!first) first = entry;
    // Hides the frame here because showConfigFrame unmanages only the frame noted in the state,
    // and none is noted yet.
    XtUnmanageChild(frames[k]);
  }
  XtManageChild(menu);
  showConfigFrame(menu, first);
  return menu;
}

void showConfigFrame(Widget menu, Widget entry) {
  ConfigMenuState *state = stateOf(menu);
  Widget frame = frameOfEntry(entry);
  if (state->shownFrame && state->shownFrame != frame) XtUnmanageChild(state->shownFrame);
  state->shownFrame = frame;
  // Arranged before it is managed, since setConfigRemap may have changed the setting while this
  // frame was hidden.
  showRemapWidgets(frame, state->remapShown);
  XtManageChild(frame);
  setMenuHistory(menu, entry);
}

void setConfigRemap(Widget menu, bool shown) {
  ConfigMenuState *state = stateOf(menu);
  state->remapShown = shown;
  if (state->shownFrame) showRemapWidgets(state->shownFrame, shown);
}
