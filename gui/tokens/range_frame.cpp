/*
 * Builds frames that edit one list of values, optionally with a second list of remapped values
 * beside it, and runs their buttons. A zeroed rangeGroup hangs on each frame's userData; callbacks
 * climb from the pressed widget to the frame to find it. Add and Remap note their target in the
 * shared pending record, open a dialog, and finish in added or remapped, which check the text and
 * update the lists. User edits end in changed(), whereas filling through fillRangeLists does not.
 * Row n of the remap list belongs to row n of the main list.
 */
#include "range_frame.h"

#include <Xm/ArrowB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/gui_text.h"
#include "base/range_edits.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "token_dialogs.h"

void (*rangeListChanged)() = nullptr;

namespace {

constexpr int kVisibleItems = 4;
constexpr int kListWidth = 120;

// The list being added to or remapped while its entry dialog is open.
struct PendingEdit {
  rangeGroup *group;
  // Comes from the pressed button's userData; for Remap it includes RANGE_REMAP_BIT.
  int type;
  int position;  // remap: the main list's position (0-based)
};
// Shared by all frames. It must be set before a dialog opens, since added and remapped get no
// client data and read their target from here.
PendingEdit pending;

// The hook is optional; without one the lists still work and nobody is told of the edit.
void changed() {
  if (rangeListChanged) rangeListChanged();
}

// Reads back the integer that button and list stored in the userData pointer. A widget without
// userData gives 0.
int typeOf(Widget w) {
  XtPointer data = nullptr;
  XtVaGetValues(w, XmNuserData, &data, nullptr);
  return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// Climbs from the widget itself to the nearest XmFrame, or returns null when there is none above
// it. A frame passed in is returned as it is.
Widget frameOf(Widget w) {
  while (w && !XmIsFrame(w)) w = XtParent(w);
  return w;
}

// The selected position (0-based) of the main list, or -1.
int selectedPosition(rangeGroup *group) {
  int *positions = nullptr, count = 0;
  // Motif hands out an array only when something is selected, so the early return has nothing to
  // free. Its positions count from 1, hence the subtraction below.
  if (!XmListGetSelectedPos(group->mainList, &positions, &count)) return -1;
  int position = count > 0 ? positions[0] - 1 : -1;
  XtFree(reinterpret_cast<char *>(positions));
  return position;
}

// Replaces the whole contents, which also drops any selection; callers that want one must select
// again afterwards. Position 0 in XmListAddItemUnselected means the end, so the order is kept.
void setListItems(Widget list, const std::vector<std::string> &items) {
  XmListDeleteAllItems(list);
  for (const std::string &item : items) {
    XmString s = makeXmString(item.c_str());
    XmListAddItemUnselected(list, s, 0);
    XmStringFree(s);
  }
}

// Puts both lists on the same row and brings the buttons in line with it; -1 leaves nothing
// selected. The False passed to XmListSelectPos suppresses the selection callback, so this does
// not call itself through selected.
void selectPosition(rangeGroup *group, int position) {
  XmListDeselectAllItems(group->mainList);
  if (group->remapList) XmListDeselectAllItems(group->remapList);
  if (position >= 0) {
    XmListSelectPos(group->mainList, position + 1, False);
    // The remap list may be shorter than the main one, so the row is selected there only if it
    // exists. With five main rows and two remap rows, position 3 is marked in the main list alone.
    if (group->remapList && position < static_cast<int>(listItemTexts(group->remapList).size()))
      XmListSelectPos(group->remapList, position + 1, False);
  }
  // One button serves both directions, so its label has to follow the selected row: "Unmap" if the
  // row has a remapped value, the remap label otherwise.
  if (group->remapButton) {
    bool remapped = group->remapList && isRemapped(listItemTexts(group->remapList), static_cast<size_t>(position));
    setLabelText(group->remapButton, remapped ? "Unmap" : guiText.GUI_REMAP_LABEL);
  }
  updateRangeButtons(group);
}

// Installed on the main and the remap list alike, so a click in either marks the row in both.
// Motif's item_position counts from 1, selectPosition from 0.
void selected(Widget list, XtPointer, XtPointer call_data) {
  rangeGroup *group = frameGroup(frameOf(list));
  auto *cb = static_cast<XmListCallbackStruct *>(call_data);
  selectPosition(group, cb->item_position - 1);
}

// The entry dialog's error: a box over it, and the dialog stays.
bool refuse(Widget over, RangeEdit result) {
  // The invalid-item text is the default for results not named below. The function's constant
  // false lets added and remapped return it directly, which keeps their entry dialog open.
  const char *text = guiText.GUI_TOKEN_INVALID;
  if (result == RangeEdit::duplicate) text = guiText.GUI_TOKEN_DUPLICATE_ITEM;
  if (result == RangeEdit::overlap) text = guiText.GUI_TOKEN_RANGE_OVERLAP;
  if (result == RangeEdit::out_of_bound) text = guiText.GUI_TOKEN_RANGE_OVERFLOW;
  errorBox(over ? over : orlamo.topLevel, text);
  return false;
}

// Finishes Add for both kinds of entry dialog. The text is checked against the current items
// before anything changes, and addListEntry supplies the item that is appended.
bool added(void *, const char *text) {
  rangeGroup *group = pending.group;
  std::string item;
  RangeEdit result = addListEntry(pending.type, listItemTexts(group->mainList), text, &item);
  // Hexadecimal types were entered in the range dialog, not the prompt, so their error box goes
  // over the top level instead of the prompt's box.
  if (result != RangeEdit::ok) return refuse(isHexRangeType(pending.type) ? nullptr : promptBox(), result);
  XmString s = makeXmString(item.c_str());
  XmListAddItemUnselected(group->mainList, s, 0);
  XmStringFree(s);
  changed();
  return true;
}

// Finishes Remap for the row noted in pending. The new remap contents are worked out in a copy and
// then written back, so a refused text leaves the list as it was.
bool remapped(void *, const char *text) {
  rangeGroup *group = pending.group;
  std::vector<std::string> main = listItemTexts(group->mainList), remap = listItemTexts(group->remapList);
  std::string item;
  RangeEdit result = remapListEntry(pending.type, main, remap, static_cast<size_t>(pending.position), text, &item);
  if (result != RangeEdit::ok) return refuse(promptBox(), result);
  // The main list's length is passed along because the remap list can have fewer rows than the
  // position needs.
  putRemapItem(&remap, main.size(), static_cast<size_t>(pending.position), item);
  setListItems(group->remapList, remap);
  // Rebuilding the list lost its selection. Selecting the row again also turns the button's label
  // to the state the row has now.
  selectPosition(group, pending.position);
  changed();
  return true;
}

// The button serves as the dialog's parent and as the source of the group and type.
void add(Widget w, XtPointer, XtPointer) { configAdd(w, w); }

void remove(Widget w, XtPointer, XtPointer) {
  rangeGroup *group = frameGroup(frameOf(w));
  int position = selectedPosition(group);
  if (position < 0) return;
  std::vector<std::string> main = listItemTexts(group->mainList), remap;
  if (group->remapList) remap = listItemTexts(group->remapList);
  // Both lists go through one call so that the rows behind the removed one stay paired.
  removeListEntry(&main, &remap, static_cast<size_t>(position));
  setListItems(group->mainList, main);
  if (group->remapList) setListItems(group->remapList, remap);
  // The old position may now be another row or past the end, so the selection is cleared, which
  // also disables Remove and Remap.
  selectPosition(group, -1);
  changed();
}

// Acts as a toggle on the selected row: a remapped row is cleared at once, without a dialog, while
// another row opens the prompt and is completed in remapped.
void remap(Widget w, XtPointer, XtPointer) {
  rangeGroup *group = frameGroup(frameOf(w));
  int position = selectedPosition(group);
  if (position < 0 || !group->remapList) return;
  std::vector<std::string> remapItems = listItemTexts(group->remapList);
  if (isRemapped(remapItems, static_cast<size_t>(position))) {
    clearRemapItem(&remapItems, static_cast<size_t>(position));
    setListItems(group->remapList, remapItems);
    selectPosition(group, position);
    changed();
    return;
  }
  pending = {group, typeOf(w), position};
  std::string label = remapPromptText(pending.type, listItemTexts(group->mainList)[static_cast<size_t>(position)]);
  showPrompt(w, label.c_str(), remapped, nullptr, nullptr);
}

// Moves each list by one row on its own count, so a shorter remap list stops earlier. Up needs a
// top row of at least 2: from row 1 the target would be 0, which Motif takes as the last item.
// Down stops once the top row is the last one; with six items, 5 moves to 6 and 6 stays.
void scroll(Widget arrow, XtPointer step, XtPointer) {
  rangeGroup *group = frameGroup(frameOf(arrow));
  int by = static_cast<int>(reinterpret_cast<intptr_t>(step));
  for (Widget list : {group->mainList, group->remapList}) {
    if (!list) continue;
    int top = 0, count = 0;
    XtVaGetValues(list, XmNtopItemPosition, &top, XmNitemCount, &count, nullptr);
    if ((by < 0 && top >= 2) || (by > 0 && top < count)) XmListSetPos(list, top + by);
  }
}

void freeGroup(Widget, XtPointer group, XtPointer) { free(group); }

const char *titleOf(int type) {
  switch (type) {
    case RANGE_IRQ: return guiText.GUI_IRQ_LABEL;
    case RANGE_DMA: return guiText.GUI_DMA_LABEL;
    case RANGE_IOPORT: return guiText.GUI_IOPORT_LABEL;
    case RANGE_MEMMAPPED: return guiText.GUI_MM_LABEL;
    default: return guiText.GUI_UMB_LABEL;
  }
}

std::string name(const char *prefix, const char *kind, const char *part) {
  return std::string(prefix) + kind + part;
}

Widget label(Widget form, const std::string &widget_name, const char *text) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(widget_name.c_str(), xmLabelWidgetClass, form, XmNlabelString, s, nullptr);
  XmStringFree(s);
  return w;
}

// The type travels in userData, where configAdd and remap fetch it with typeOf.
Widget button(Widget form, const std::string &widget_name, const char *text, XtCallbackProc proc, int type) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(widget_name.c_str(), xmPushButtonWidgetClass, form, XmNlabelString, s,
                                     XmNuserData, reinterpret_cast<XtPointer>(intptr_t{type}), nullptr);
  XmStringFree(s);
  XtAddCallback(w, XmNactivateCallback, proc, nullptr);
  return w;
}

Widget list(Widget form, const std::string &widget_name, int type) {
  Widget w = XtVaCreateManagedWidget(widget_name.c_str(), xmListWidgetClass, form, XmNvisibleItemCount,
                                     kVisibleItems, XmNselectionPolicy, XmSINGLE_SELECT, XmNhighlightThickness, 0,
                                     XmNlistSizePolicy, XmCONSTANT, XmNwidth, kListWidth, XmNuserData,
                                     reinterpret_cast<XtPointer>(intptr_t{type}), nullptr);
  XtAddCallback(w, XmNsingleSelectionCallback, selected, nullptr);
  return w;
}

void below(Widget w, Widget above, int offset) {
  XtVaSetValues(w, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, XmNtopOffset, offset, nullptr);
}

void rightOf(Widget w, Widget left, int offset) {
  XtVaSetValues(w, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, left, XmNleftOffset, offset, nullptr);
}

void atLeft(Widget w) { XtVaSetValues(w, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5, nullptr); }

}  // namespace

// The frame is returned unmanaged, so the caller decides when it appears. It must exist with its
// group attached before the children are registered, because initConfigChild finds the group by
// climbing to the frame.
Widget buildRangeFrame(Widget parent, const char *prefix, const char *kind, int type, bool with_remap) {
  // Zeroed memory matters: a null remapList or remapButton is how the other functions know that
  // the frame has no remap part.
  auto *group = static_cast<rangeGroup *>(calloc(1, sizeof(rangeGroup)));
  Widget frame = XtVaCreateWidget(name(prefix, kind, "Frame").c_str(), xmFrameWidgetClass, parent, XmNuserData,
                                  group, nullptr);
  // The group belongs to the frame and is released with it.
  XtAddCallback(frame, XmNdestroyCallback, freeGroup, group);
  Widget form = XtVaCreateManagedWidget(name(prefix, kind, "Form").c_str(), xmFormWidgetClass, frame, nullptr);
  Widget title = label(form, name(prefix, kind, "Label"), titleOf(type));
  XtVaSetValues(title, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 5, nullptr);
  atLeft(title);
  Widget top = title;
  Widget virtLabel = nullptr, physLabel = nullptr;
  if (with_remap) {
    virtLabel = label(form, name(prefix, kind, "VirtLabel"), guiText.GUI_VIRT_LABEL);
    below(virtLabel, title, 5);
    atLeft(virtLabel);
    top = virtLabel;
  }
  Widget mainList = list(form, name(prefix, kind, "List"), type);
  below(mainList, top, 3);
  atLeft(mainList);
  initConfigChild(mainList, RANGE_ROLE_MAIN);
  // The arrows attach to the right of whichever list ends up rightmost.
  Widget beside = mainList;
  if (with_remap) {
    Widget remapList = list(form, name(prefix, kind, "VirtList"), type + RANGE_REMAP_BIT);
    below(remapList, top, 3);
    rightOf(remapList, mainList, 10);
    initConfigChild(remapList, RANGE_ROLE_REMAP);
    physLabel = label(form, name(prefix, kind, "PhysLabel"), guiText.GUI_PHYS_LABEL);
    below(physLabel, title, 5);
    rightOf(physLabel, mainList, 10);
    beside = remapList;
  }
  Widget up = XtVaCreateManagedWidget(name(prefix, kind, "Up").c_str(), xmArrowButtonWidgetClass, form,
                                      XmNarrowDirection, XmARROW_UP, nullptr);
  below(up, top, 3);
  rightOf(up, beside, 5);
  XtVaSetValues(up, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, nullptr);
  Widget down = XtVaCreateManagedWidget(name(prefix, kind, "Down").c_str(), xmArrowButtonWidgetClass, form,
                                        XmNarrowDirection, XmARROW_DOWN, nullptr);
  below(down, up, 2);
  rightOf(down, beside, 5);
  XtVaSetValues(down, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, nullptr);
  XtAddCallback(up, XmNactivateCallback, scroll, reinterpret_cast<XtPointer>(intptr_t{-1}));
  XtAddCallback(down, XmNactivateCallback, scroll, reinterpret_cast<XtPointer>(intptr_t{1}));
  Widget addButton = button(form, name(prefix, kind, "Add"), guiText.GUI_ADD_LABEL, add, type);
  below(addButton, mainList, 5);
  atLeft(addButton);
  initConfigChild(addButton, RANGE_ROLE_ADD);
  Widget removeButton = button(form, name(prefix, kind, "Remove"), guiText.GUI_REMOVE_LABEL, remove, type);
  below(removeButton, mainList, 5);
  rightOf(removeButton, addButton, 5);
  initConfigChild(removeButton, RANGE_ROLE_REMOVE);
  Widget last = removeButton;
  if (with_remap) {
    Widget remapButton = button(form, name(prefix, kind, "Remap"), guiText.GUI_REMAP_LABEL, remap,
                                type + RANGE_REMAP_BIT);
    below(remapButton, mainList, 5);
    rightOf(remapButton, removeButton, 5);
    initConfigChild(remapButton, RANGE_ROLE_REMAP_BUTTON);
    last = remapButton;
  }
  // Only the last button is tied to the bottom of the form.
  XtVaSetValues(last, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, nullptr);
  updateRangeButtons(group);
  return frame;
}

// Gives null for a null frame or one without userData, so callers can pass on the result of
// frameOf unchecked.
rangeGroup *frameGroup(Widget frame) {
  XtPointer data = nullptr;
  if (frame) XtVaGetValues(frame, XmNuserData, &data, nullptr);
  return static_cast<rangeGroup *>(data);
}

// Records the widget in the slot for its role; a widget outside a frame with a group is ignored.
// Registering a role twice replaces the earlier widget.
void initConfigChild(Widget w, int role) {
  rangeGroup *group = frameGroup(frameOf(w));
  if (!group) return;
  switch (role) {
    case RANGE_ROLE_MAIN: group->mainList = w; break;
    case RANGE_ROLE_REMAP: group->remapList = w; break;
    case RANGE_ROLE_REMAP_BUTTON: group->remapButton = w; break;
    case RANGE_ROLE_REMOVE: group->removeButton = w; break;
    case RANGE_ROLE_ADD: group->addButton = w; break;
    default: printf("initConfigChild: Unknown id %d\n", role); break;
  }
}

void configAdd(Widget dialog, Widget add_button) {
  rangeGroup *group = frameGroup(frameOf(add_button));
  int type = typeOf(add_button);
  // Set before either dialog opens, as added reads it. Adding has no row, hence -1.
  pending = {group, type, -1};
  if (isHexRangeType(type)) {
    RangeLimits limits;
    if (!rangeTypeLimits(type, &limits)) {
      printf("configAdd: ERROR: Unknow range type %d\n", type);
      return;
    }
    showRangedialog(dialog, "Enter new value:", limits.min, limits.max, added, nullptr);
    return;
  }
  // Types entered as single values have a maximum count, so a full list is reported before the
  // user types anything.
  int count = 0;
  XtVaGetValues(group->mainList, XmNitemCount, &count, nullptr);
  if (valueListFull(type, static_cast<size_t>(count))) {
    errorBox(orlamo.topLevel, valueListFullText(type).c_str());
    return;
  }
  showPrompt(dialog, "Enter new value:", added, nullptr, nullptr);
}

// The main list must already be registered in a frame's group, since the group is looked up from
// it. The rangeListChanged hook is not called, so loading a record does not count as an edit.
void fillRangeLists(Widget main_list, Widget remap_list, const ListItems &items) {
  setListItems(main_list, items.main);
  if (remap_list) setListItems(remap_list, items.remap);
  selectPosition(frameGroup(frameOf(main_list)), -1);
}

std::vector<std::string> listItemTexts(Widget list) {
  std::vector<std::string> texts;
  XmStringTable items = nullptr;
  int count = 0;
  // XmNitems yields the list's own array, which must not be freed or kept; only the converted
  // texts are released. An item without text becomes an empty string, so the indexes still match
  // the rows.
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  for (int i = 0; i < count; i++) {
    char *text = xmStringToText(items[i]);
    texts.push_back(text ? text : "");
    XtFree(text);
  }
  return texts;
}

// Frames built without a remap list are left alone. Hiding only unmanages the widgets: the group
// keeps its pointers and the remap list its items.
void showRemapWidgets(Widget frame, bool shown) {
  rangeGroup *group = frameGroup(frame);
  if (!group || !group->remapList) return;
  std::string base = XtName(frame);
  // The children share the frame's name stem: "abcFrame" gives "abc", and from it "abcVirtList" or
  // "abcUp".
  base.resize(base.size() - 5);  // without "Frame"
  Widget form = XtParent(group->mainList);
  for (const char *part : {"VirtList", "VirtLabel", "PhysLabel", "Remap"}) {
    Widget w = XtNameToWidget(form, (base + part).c_str());
    if (!w) continue;
    if (shown)
      XtManageChild(w);
    else
      XtUnmanageChild(w);
  }
  // The arrows sit beside the remap list, or beside the main list without it.
  for (const char *part : {"Up", "Down"}) {
    Widget arrow = XtNameToWidget(form, (base + part).c_str());
    if (arrow) XtVaSetValues(arrow, XmNleftWidget, shown ? group->remapList : group->mainList, nullptr);
  }
}

// Has to run after each change of selection. Slots that are still null are skipped, so it also
// works on a partly registered group.
void updateRangeButtons(rangeGroup *group) {
  if (!group || !group->mainList) return;
  bool root = orlamo.isRoot != 0;
  bool chosen = selectedPosition(group) >= 0;
  if (group->addButton) XtSetSensitive(group->addButton, root);
  if (group->removeButton) XtSetSensitive(group->removeButton, root && chosen);
  if (group->remapButton) XtSetSensitive(group->remapButton, root && chosen);
}
