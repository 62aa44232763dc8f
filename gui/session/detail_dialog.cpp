// The custom device detail viewer "detaildialog": the devices of the chosen
// view in a list, the selected one's resources in a text.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PanedW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/device_detail.h"
#include "base/gui_text.h"
#include "binding.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "window_parts.h"

namespace {

constexpr int kDetailHelpTopic = 11;

// The single viewer of the process. It is built on the first show and kept afterwards, so a null
// shell means that nothing has been built yet.
struct DetailDialog {
  Widget shell, detaildialog, detailViewMenu, optionMenu_p4, detailViewAllItem, detailViewAttachedItem,
      detailViewAvailableItem, panedWindow1, detailScrolledList, detailList, detailScrolledText, detailText,
      detailOKButton, detailHelpButton;
  Widget devices;          // the window's device row column
  std::vector<int> index;  // list position - 1 to toggle position
  int view;
  bool sized;
};
DetailDialog dialog = {};

// The client data is the view number itself, not a pointer to it. Refilling the list leaves no
// item selected, so the text of the former selection is cleared too.
void viewChosen(Widget, XtPointer view, XtPointer) {
  dialog.view = static_cast<int>(reinterpret_cast<intptr_t>(view));
  fillDeviceDetailList(dialog.devices, dialog.detailList, dialog.view);
  XmTextSetString(dialog.detailText, const_cast<char *>(""));
}

void itemSelected(Widget, XtPointer, XtPointer call) {
  XmListCallbackStruct *cb = static_cast<XmListCallbackStruct *>(call);
  deviceDetailText(cb->item_position, dialog.detailText);
}

// Only hides the form: the widgets and the chosen view remain for the next showDetaildialog.
void closeViewer(Widget, XtPointer, XtPointer) { XtUnmanageChild(dialog.detaildialog); }

Widget viewEntry(const char *name, const char *label, int view) {
  Widget entry = makeMenuEntry(dialog.optionMenu_p4, name, label);
  XtAddCallback(entry, XmNactivateCallback, viewChosen, reinterpret_cast<XtPointer>(intptr_t{view}));
  return entry;
}

// Creates the widgets once, in the order their links require: the pulldown before the option menu
// that refers to it, and the menu and buttons before the paned window attached between them. The
// form stays unmanaged until showDetaildialog has filled it.
void build(Widget parent) {
  dialog.shell = makeDialogShell(parent, "detaildialog");
  XtVaSetValues(dialog.shell, XmNx, 65, XmNy, 180, XmNwidth, 520, XmNheight, 345, nullptr);
  XmString title = makeXmString(guiText.GUI_DETAIL_VIEW_TITLE);
  // With autoUnmanage off, pressing a button does not close the form by itself, so Help leaves it
  // open and closeViewer has to hide it.
  dialog.detaildialog = XtVaCreateWidget("detaildialog", xmFormWidgetClass, dialog.shell, XmNwidth, 520, XmNheight,
                                         345, XmNdialogTitle, title, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL,
                                         XmNautoUnmanage, False, nullptr);
  XmStringFree(title);
  dialog.optionMenu_p4 = XmCreatePulldownMenu(dialog.detaildialog, const_cast<char *>("optionMenu_p4"), nullptr, 0);
  dialog.detailViewAllItem = viewEntry("detailViewAllItem", guiText.GUI_ALL_LABEL, DETAIL_VIEW_ALL);
  dialog.detailViewAttachedItem =
      viewEntry("detailViewAttachedItem", guiText.GUI_ATTACHED_DEVICE_LABEL, DETAIL_VIEW_ATTACHED);
  dialog.detailViewAvailableItem =
      viewEntry("detailViewAvailableItem", guiText.GUI_AVAILABLE_DEVICE_LABEL, DETAIL_VIEW_AVAILABLE);
  XmString view = makeXmString(guiText.GUI_VIEW_LABEL);
  Arg args[2];
  XtSetArg(args[0], XmNsubMenuId, dialog.optionMenu_p4);
  XtSetArg(args[1], XmNlabelString, view);
  dialog.detailViewMenu = XmCreateOptionMenu(dialog.detaildialog, const_cast<char *>("detailViewMenu"), args, 2);
  XmStringFree(view);
  XtVaSetValues(dialog.detailViewMenu, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 5, XmNleftAttachment,
                XmATTACH_FORM, XmNleftOffset, 5, nullptr);
  XtManageChild(dialog.detailViewMenu);
  // The entry shown at first must agree with dialog.view, which is set to the same view at the end
  // of this function.
  setMenuHistory(dialog.detailViewMenu, dialog.detailViewAllItem);

  dialog.detailOKButton = makeButton(dialog.detaildialog, "detailOKButton", guiText.GUI_CLOSE);
  dialog.detailHelpButton = makeButton(dialog.detaildialog, "detailHelpButton", guiText.GUI_HELP);
  // The numbers are positions in hundredths of the form's width: at 520 pixels the first button
  // runs from about 26 to 104, and both keep their proportions when the window is resized.
  for (auto [button, left, right] : {std::tuple<Widget, int, int>{dialog.detailOKButton, 5, 20},
                                     std::tuple<Widget, int, int>{dialog.detailHelpButton, 77, 92}})
    XtVaSetValues(button, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, XmNleftAttachment,
                  XmATTACH_POSITION, XmNleftPosition, left, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition,
                  right, nullptr);
  XtAddCallback(dialog.detailOKButton, XmNactivateCallback, closeViewer, nullptr);
  XtAddCallback(dialog.detailHelpButton, XmNactivateCallback, helpCallback,
                reinterpret_cast<XtPointer>(intptr_t{kDetailHelpTopic}));

  dialog.panedWindow1 = XtVaCreateManagedWidget(
      "panedWindow1", xmPanedWindowWidgetClass, dialog.detaildialog, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
      dialog.detailViewMenu, XmNtopOffset, 5, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget,
      dialog.detailOKButton, XmNbottomOffset, 5, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5,
      XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, nullptr);
  Arg list_args[5];
  XtSetArg(list_args[0], XmNwidth, 200);
  XtSetArg(list_args[1], XmNheight, 200);
  // Keeps the list at its given width when labels are longer, instead of letting it grow with
  // them.
  XtSetArg(list_args[2], XmNlistSizePolicy, XmCONSTANT);
  XtSetArg(list_args[3], XmNselectionPolicy, XmSINGLE_SELECT);
  XtSetArg(list_args[4], XmNpaneMinimum, 120);
  dialog.detailList = XmCreateScrolledList(dialog.panedWindow1, const_cast<char *>("detailList"), list_args, 5);
  // Motif returns the inner list; the scrolled window it created around it is the parent. The same
  // holds for the text below.
  dialog.detailScrolledList = XtParent(dialog.detailList);
  XtManageChild(dialog.detailList);
  Arg text_args[6];
  XtSetArg(text_args[0], XmNeditMode, XmMULTI_LINE_EDIT);
  XtSetArg(text_args[1], XmNeditable, False);
  XtSetArg(text_args[2], XmNwidth, 495);
  XtSetArg(text_args[3], XmNheight, 80);
  XtSetArg(text_args[4], XmNwordWrap, True);
  // Word wrap takes effect only while horizontal scrolling is off.
  XtSetArg(text_args[5], XmNscrollHorizontal, False);
  dialog.detailText = XmCreateScrolledText(dialog.panedWindow1, const_cast<char *>("detailText"), text_args, 6);
  dialog.detailScrolledText = XtParent(dialog.detailText);
  XtManageChild(dialog.detailText);
  XtAddCallback(dialog.detailList, XmNsingleSelectionCallback, itemSelected, nullptr);
  XtVaSetValues(dialog.detaildialog, XmNdefaultButton, dialog.detailOKButton, XmNinitialFocus, dialog.detailList,
                nullptr);
  dialog.view = DETAIL_VIEW_ALL;
}

}  // namespace

// Rebuilds the list and dialog.index together, one entry in each per device shown, so that a list
// position can be traced back to its toggle. The index is shared, whichever list is passed, and
// describes the list filled last.
void fillDeviceDetailList(Widget devices, Widget list, int view) {
  XmListDeleteAllItems(list);
  dialog.index.clear();
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(devices, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; ++i) {
    // Other children are skipped but still counted in i, so the index holds positions among all
    // children, as deviceDetailText needs.
    if (!XmIsToggleButton(children[i])) continue;
    bool set = XmToggleButtonGetState(children[i]);
    // With toggles A set, B unset and C set as children 0 to 2, the attached view lists A and C
    // and the index becomes 0, 2; list position 2 then leads to child 2.
    if ((view == DETAIL_VIEW_ATTACHED && !set) || (view == DETAIL_VIEW_AVAILABLE && set)) continue;
    XmString label = nullptr;
    XtVaGetValues(children[i], XmNlabelString, &label, nullptr);
    // Position 0 appends, which keeps the list in the same order as the index.
    XmListAddItemUnselected(list, label, 0);
    XmStringFree(label);
    dialog.index.push_back(static_cast<int>(i));
  }
}

// Goes from list position to child widget to device token. The children come from dialog.devices,
// so showDetaildialog must have set it, and the index must stem from the same row column.
void deviceDetailText(int position, Widget text) {
  // Positions count from 1; one outside the index leaves the text as it was.
  if (position < 1 || position > static_cast<int>(dialog.index.size()) || !dialog.devices) return;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(dialog.devices, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  int child = dialog.index[position - 1];
  // The row column may have fewer children now than when the index was built.
  if (child >= static_cast<int>(count)) return;
  // Toggles, names and records share the subscript t, so finding the widget also finds its name
  // and record. A device without a record leaves the text unchanged.
  for (size_t t = 0; t < binding.deviceToggles.size(); ++t) {
    if (binding.deviceToggles[t] != children[child] || !binding.custom.records[t]) continue;
    std::string detail = deviceDetailText(binding.custom.names[t], *binding.custom.records[t]);
    XmTextSetString(text, const_cast<char *>(detail.c_str()));
    return;
  }
}

// The parent matters only on the first call, when the dialog is built; without one the top-level
// shell is used. Later calls reuse the widgets and the view chosen last.
void showDetaildialog(Widget parent, Widget devices) {
  bool first = !dialog.shell;
  if (first) build(parent ? parent : orlamo.topLevel);
  dialog.devices = devices;
  // Filled on each show, because the toggles may have changed since the last one and the attached
  // and available views depend on their state.
  fillDeviceDetailList(devices, dialog.detailList, dialog.view);
  XmTextSetString(dialog.detailText, const_cast<char *>(""));
  XtManageChild(dialog.detaildialog);
  if (first) XtVaSetValues(dialog.shell, XmNminWidth, 520, XmNminHeight, 345, nullptr);
}
