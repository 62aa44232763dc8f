// The device definition dialog "tokendialog": its widget tree, layout,
// create function and callbacks. Every callback makes its dialog's record
// current and hands the event to the field logic (token_logic.cpp).
#include "tokendialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/gui_text.h"
#include "config_menu.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "session/window_parts.h"
#include "token_dialogs.h"
#include "token_editor.h"
#include "range_frame.h"

namespace {

// Looks up the record that attachContextToTree tied to the widget's tree and also makes it the
// current dialog. The confirmation callbacks confirmedClose and deleteConfirmed take no arguments,
// so they can only find their dialog through that global. A widget without a record gives null and
// leaves the global as it was.
TokenDialog *recordOfWidget(Widget w) {
  TokenDialog *td = static_cast<TokenDialog *>(getContext(w));
  if (td) tokenDialog = td;
  return td;
}

// The callbacks of the table: each fetches its dialog's record first.
// The dialog is hidden, not destroyed: the program's kept dialogs (messages,
// prompts, the volume dialog) may have been built over it.
void closeDialog(TokenDialog *td) { XtUnmanageChild(td->w.dialog); }

// Runs when the question raised by closePressed is confirmed. This way out reports through the
// cancelled callback and never through selected, then hides the dialog. It works on the global
// record because the question passes no client data.
void confirmedClose() {
  TokenDialog *td = tokenDialog;
  if (!td) return;
  if (td->cancelled) td->cancelled(td->cancelledClient);
  closeDialog(td);
}

void closePressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  if (!td) return;
  Widget button = shownTokenButton(td);
  tokenRecord *record = recordOf(button);
  // Any non-zero flag on the shown token stops the close: the question goes up, the dialog stays,
  // and nothing is reported unless confirmedClose runs later. XmNautoUnmanage is False on the
  // dialog, so Motif does not hide it first.
  if (record && record->flags) {
    showQuestion(td->w.dialog, guiText.GUI_CONFIRM_MSG, confirmedClose, nullptr);
    return;
  }
  if (button && td->selected) {
    // A null or empty description is replaced by the button's widget name, which is also the token
    // name passed as the second argument. A token named "lpt" with an empty description is
    // therefore reported as "lpt", "lpt".
    const char *description = record->description && *record->description ? record->description : XtName(button);
    td->selected(td->selectedClient, XtName(button), description);
  }
  closeDialog(td);
}

void helpPressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  // Topic 0 stands for no help, both when the record is missing and when shownHelpTopic returns 0,
  // and the press is then ignored.
  int topic = td ? shownHelpTopic(td) : 0;
  if (topic) showHelp(topic, 0, 0, w);
}

// The five class buttons share this callback, so the pressed widget is passed along to tell
// chooseClass which one it was.
void classPressed(Widget w, XtPointer, XtPointer) {
  if (TokenDialog *td = recordOfWidget(w)) chooseClass(td, w);
}

void newPressed(Widget w, XtPointer, XtPointer) {
  if (TokenDialog *td = recordOfWidget(w)) chooseNew(td);
}

// Takes its dialog from the global that deletePressed set through recordOfWidget just before
// asking.
void deleteConfirmed() {
  if (tokenDialog) markTokenDeleted(tokenDialog);
}

// Only asks; the token is marked deleted in deleteConfirmed. The button's widget name serves as
// the token name in the question, and with no token shown the press does nothing.
void deletePressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  Widget button = td ? shownTokenButton(td) : nullptr;
  if (!button) return;
  std::string text = std::string("Are you sure you want to delete token '") + XtName(button) + "'?";
  showQuestion(td->w.dialog, text.c_str(), deleteConfirmed, nullptr);
}

void undoPressed(Widget w, XtPointer, XtPointer) {
  if (TokenDialog *td = recordOfWidget(w)) undoToken(td);
}

// With no token shown there is nothing to save, and the press is ignored.
void savePressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  if (td && shownTokenButton(td)) saveToken(td, shownTokenButton(td));
}

// Unlike the questions, the prompt carries client data, so the record arrives directly and not
// through the global. The result of saveTokenAs is handed back to the prompt unchanged.
bool saveAsEntered(void *client, const char *name) { return saveTokenAs(static_cast<TokenDialog *>(client), name); }

void saveAsPressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  if (td && shownTokenButton(td)) showPrompt(td->w.dialog, guiText.GUI_SAVE_AS_MSG, saveAsEntered, td, nullptr);
}

// Shared by text fields, option toggles and menu entries. recordOfWidget is called for its side
// effect as well as for the check, since markTokenModified is given no record. Motif runs a text
// widget's value-changed callback for changes made by the program too, so filling in a field also
// leads here.
void fieldChanged(Widget w, XtPointer, XtPointer) {
  if (recordOfWidget(w)) markTokenModified();
}

// This entry opens a prompt and does not mark the token modified itself. The prompt gets null
// client data, so okVPIMenu and initVPIMenu are not handed the record.
void vpiOtherPressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  if (td) showPrompt(td->w.dialog, guiText.GUI_VPI_DEVICE_PROMPT, okVPIMenu, nullptr, initVPIMenu);
}

void browsePressed(Widget w, XtPointer, XtPointer) {
  TokenDialog *td = recordOfWidget(w);
  if (!td) return;
  // The home directory is passed to the browser only while the relative-path toggle is on. With
  // the full-path toggle on, or HOME unset, the argument is null.
  const char *home = XmToggleButtonGetState(td->w.driveRelativePath) ? getenv("HOME") : nullptr;
  showBrowser(td->w.dialog, driveBrowseChosen, nullptr, home, nullptr);
}

// The drive field has its own change callback in place of fieldChanged, so typing a path goes
// through driveTextChanged with the record.
void driveTyped(Widget w, XtPointer, XtPointer) {
  if (TokenDialog *td = recordOfWidget(w)) driveTextChanged(td);
}

void createPressed(Widget w, XtPointer, XtPointer) {
  if (TokenDialog *td = recordOfWidget(w)) openDriveCreate(td);
}

void pathToggled(Widget w, XtPointer, XtPointer call_data) {
  auto *cb = static_cast<XmToggleButtonCallbackStruct *>(call_data);
  TokenDialog *td = recordOfWidget(w);
  // Both path toggles share this callback, and Motif reports a toggle going off as well as one
  // going on. Testing cb->set drops the "off" report, so a switch between the two calls
  // drivePathToggled once, with the toggle that is now on.
  if (td && cb->set) drivePathToggled(td, w);
}

// Builders.
Widget pushButton(Widget parent, const char *name, const char *label, XtCallbackProc pressed) {
  Widget b = makeButton(parent, name, label);
  if (pressed) XtAddCallback(b, XmNactivateCallback, pressed, nullptr);
  return b;
}

Widget textField(Widget parent, const char *name) {
  Widget t = makeTextField(parent, name, 30);
  XtVaSetValues(t, XmNfontList, getFontList(orlamo.textFont), nullptr);
  return t;
}

// A label at the top of a class form and a text field under it across the form.
Widget fieldUnderLabel(Widget form, const char *label_name, const char *label, const char *field_name,
                       XtCallbackProc changed, Widget *label_widget) {
  *label_widget = makeLabel(form, label_name, label);
  placeIn(*label_widget, nullptr, nullptr);
  Widget field = textField(form, field_name);
  placeIn(field, *label_widget, nullptr, 0);
  stretchRight(field);
  XtAddCallback(field, XmNvalueChangedCallback, changed, nullptr);
  return field;
}

// Builds the read-only message shown in place of a class form. Traversal is off, so keyboard focus
// skips it.
Widget noticeText(Widget frame, const char *name, const char *text) {
  Widget t = XtVaCreateManagedWidget(name, xmTextWidgetClass, frame, XmNeditMode, XmMULTI_LINE_EDIT,
                                     XmNeditable, False, XmNwordWrap, True, XmNcursorPositionVisible, False,
                                     XmNrows, 4, XmNcolumns, 40, XmNvalue, text, XmNtraversalOn, False, nullptr);
  // Without their key translations the notices cannot be edited.
  XtUninstallTranslations(t);
  return t;
}

// The frame is created unmanaged and its inner form managed, so managing the frame alone brings up
// the whole class form. The class number travels in the frame's XmNuserData as a pointer-sized
// integer and must be cast back the same way. The form is returned through the last argument.
Widget classFrame(Widget form1, const char *frame_name, const char *form_name, int devclass, Widget *form) {
  Widget frame = XtVaCreateWidget(frame_name, xmFrameWidgetClass, form1, XmNuserData,
                                  reinterpret_cast<XtPointer>(intptr_t{devclass}), nullptr);
  *form = XtVaCreateManagedWidget(form_name, xmFormWidgetClass, frame, XmNmarginWidth, 5, XmNmarginHeight, 5,
                                  nullptr);
  return frame;
}

// A null "above" attaches to the form's top edge instead of to a widget. attachLeft follows the
// same rule for the left edge.
void attachTop(Widget w, Widget above, int offset = 5) {
  XtVaSetValues(w, XmNtopAttachment, above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above, XmNtopOffset,
                offset, nullptr);
}

void attachLeft(Widget w, Widget left, int offset = 5) {
  XtVaSetValues(w, XmNleftAttachment, left ? XmATTACH_WIDGET : XmATTACH_FORM, XmNleftWidget, left, XmNleftOffset,
                offset, nullptr);
}

struct ClassRow {
  const char *name;
  const char *label;
  int left, right;  // form positions of 100
};

// Creates the class buttons and the separator that the token menus and the button column hang
// from. It has to run first among the builders.
void buildClassRow(TokenDialog *td) {
  // The table is indexed by class number, so its order must follow the ADM_CLASS_ values and not
  // the order on screen. Custom is listed fourth but sits at 81 to 96, while drive is fifth and
  // sits at 62 to 77. Each button is 15 positions wide with a gap of 4 to the next, for example 20
  // to 24.
  const ClassRow rows[TOKEN_CLASSES] = {
      {"printerClass", guiText.GUI_PRINTER_LABEL, 5, 20},   {"COM1Class", guiText.GUI_COM1_LABEL, 24, 39},
      {"COM2Class", guiText.GUI_COM2_LABEL, 43, 58},        {"customClass", guiText.GUI_CUSTOM_LABEL, 81, 96},
      {"driveClass", guiText.GUI_DOS_DRIVE_TITLE, 62, 77},
  };
  // Created in the row's order (printer, COM1, COM2, drive, custom), kept by class.
  for (int c : {ADM_CLASS_PRINTER, ADM_CLASS_COM1, ADM_CLASS_COM2, ADM_CLASS_DOSDRIVE, ADM_CLASS_CUSTOM}) {
    Widget b = pushButton(td->w.form1, rows[c].name, rows[c].label, classPressed);
    XtVaSetValues(b, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 5, XmNleftAttachment, XmATTACH_POSITION,
                  XmNleftPosition, rows[c].left, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition,
                  rows[c].right, nullptr);
    // buildTokenMenus later uses this slot to tie the button to its token menu, so both arrays
    // must keep the same class index.
    td->w.classButton[c] = b;
  }
  td->w.separatorGadget1 = XtVaCreateManagedWidget("separatorGadget1", xmSeparatorGadgetClass, td->w.form1, nullptr);
  attachTop(td->w.separatorGadget1, td->w.classButton[0]);
  XtVaSetValues(td->w.separatorGadget1, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                nullptr);
}

void buildTokenButtons(TokenDialog *td) {
  td->w.rowColumn4 = makeRowColumn(td->w.form1, "rowColumn4", XmVERTICAL);
  XtVaSetValues(td->w.rowColumn4, XmNpacking, XmPACK_COLUMN, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                td->w.separatorGadget1, XmNtopOffset, 5, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5,
                nullptr);
  td->w.tokenNew = pushButton(td->w.rowColumn4, "tokenNew", guiText.GUI_NEW, newPressed);
  td->w.tokenDelete = pushButton(td->w.rowColumn4, "tokenDelete", guiText.GUI_DELETE, deletePressed);
  td->w.tokenUndo = pushButton(td->w.rowColumn4, "tokenUndo", guiText.GUI_UNDO, undoPressed);
  td->w.tokenSave = pushButton(td->w.rowColumn4, "tokenSave", guiText.GUI_SAVE_LABEL, savePressed);
  td->w.tokenSaveAs = pushButton(td->w.rowColumn4, "tokenSaveAs", guiText.GUI_SAVE_AS_LABEL, saveAsPressed);
  // The column keeps its buttons' size when the form lays the dialog out.
  XtWidgetGeometry size = {};
  XtQueryGeometry(td->w.rowColumn4, nullptr, &size);
  // Besides fixing the size, this sets the width that placeClassFrame reads back to keep the class
  // frames clear of the column. The column must therefore be built before any class frame.
  XtVaSetValues(td->w.rowColumn4, XmNwidth, size.width, XmNheight, size.height, XmNresizeWidth, False,
                XmNresizeHeight, False, nullptr);
}

// Makes one option menu per class, all at the same spot under the first separator and all
// unmanaged to begin with.
void buildTokenMenus(TokenDialog *td) {
  // Both name tables are indexed by class number, like the button table in buildClassRow, so a new
  // class needs an entry at the same index in each of them.
  const char *const menus[TOKEN_CLASSES] = {"printerTokenMenu", "COM1TokenMenu", "COM2TokenMenu", "customTokenMenu",
                                            "driveTokenMenu"};
  const char *const pulldowns[TOKEN_CLASSES] = {"printerTokens", "COM1Tokens", "COM2Tokens", "customTokens",
                                                "driveTokens"};
  for (int c = 0; c < TOKEN_CLASSES; c++) {
    td->w.tokenMenu[c] =
        makeOptionMenu(td->w.form1, menus[c], guiText.GUI_TOKEN_NAME_LABEL, pulldowns[c], &td->w.tokenPulldown[c]);
    attachTop(td->w.tokenMenu[c], td->w.separatorGadget1);
    attachLeft(td->w.tokenMenu[c], nullptr);
    XtUnmanageChild(td->w.tokenMenu[c]);
    // Each class button carries its own token menu in XmNuserData, which gives a direct way from a
    // pressed button to the menu of its class.
    XtVaSetValues(td->w.classButton[c], XmNuserData, td->w.tokenMenu[c], nullptr);
  }
  // Below the token menus (one of them managed at a time), left of the token buttons.
  XtWidgetGeometry menu = {};
  XtQueryGeometry(td->w.tokenMenu[0], nullptr, &menu);
  td->w.separatorGadget2 = XtVaCreateManagedWidget("separatorGadget2", xmSeparatorGadgetClass, td->w.form1, nullptr);
  // The separator hangs from the first separator and not from a menu, because the managed menu
  // changes with the class. The offset leaves room for one menu: with a height of 30 it is 40,
  // made of 5 above the menu, 30 for it and 5 below. The first menu's height stands for all five.
  attachTop(td->w.separatorGadget2, td->w.separatorGadget1, menu.height + 10);
  XtVaSetValues(td->w.separatorGadget2, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET,
                XmNrightWidget, td->w.rowColumn4, XmNrightOffset, 5, nullptr);
}

// The entry's value is kept in XmNuserData as an integer cast to a pointer, and choosing the entry
// marks the token modified through fieldChanged.
Widget menuEntry(Widget pulldown, const char *name, const char *label, intptr_t data) {
  Widget b = pushButton(pulldown, name, label, fieldChanged);
  XtVaSetValues(b, XmNuserData, reinterpret_cast<XtPointer>(data), nullptr);
  return b;
}

// Builds the fields kept outside the class frames: description, user access and failure action.
// The class frames attach to this frame's right side, so it must exist before them.
void buildCommonFrame(TokenDialog *td) {
  td->w.commonFrame = makeFrame(td->w.form1, "commonFrame");
  attachTop(td->w.commonFrame, td->w.separatorGadget2);
  attachLeft(td->w.commonFrame, nullptr);
  XtVaSetValues(td->w.commonFrame, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, nullptr);
  td->w.form2 = XtVaCreateManagedWidget("form2", xmFormWidgetClass, td->w.commonFrame, XmNmarginWidth, 5,
                                        XmNmarginHeight, 5, nullptr);
  td->w.adminDescLabel = makeLabel(td->w.form2, "adminDescLabel", guiText.GUI_TOKENDESC_LABEL);
  placeIn(td->w.adminDescLabel, nullptr, nullptr);
  td->w.adminDescription = XtVaCreateManagedWidget(
      "adminDescription", xmTextWidgetClass, td->w.form2, XmNeditMode, XmMULTI_LINE_EDIT, XmNwordWrap, True,
      XmNrows, 5, XmNcolumns, 20, XmNscrollHorizontal, False, XmNfontList, getFontList(orlamo.textFont), nullptr);
  placeIn(td->w.adminDescription, td->w.adminDescLabel, nullptr);
  stretchRight(td->w.adminDescription);
  XtAddCallback(td->w.adminDescription, XmNvalueChangedCallback, fieldChanged, nullptr);
  td->w.userAccessMenu =
      makeOptionMenu(td->w.form2, "userAccessMenu", guiText.GUI_ACCESS_LABEL, "optionMenu_p3", &td->w.userAccessPulldown);
  placeIn(td->w.userAccessMenu, td->w.adminDescription, nullptr);
  td->w.userAccessAll = menuEntry(td->w.userAccessPulldown, "userAccessAll", guiText.GUI_ALL_LABEL, ADM_ACCESS_ANY);
  td->w.userAccessRoot = menuEntry(td->w.userAccessPulldown, "userAccessRoot", guiText.GUI_ROOT_LABEL, ADM_ACCESS_ROOT);
  td->w.failureActionMenu = makeOptionMenu(td->w.form2, "failureActionMenu", guiText.GUI_FAILURE_LABEL,
                                           "optionMenu_p4", &td->w.failurePulldown);
  placeIn(td->w.failureActionMenu, td->w.userAccessMenu, nullptr);
  XtVaSetValues(td->w.failureActionMenu, XmNbottomAttachment, XmATTACH_FORM, nullptr);
  td->w.errorAbort = menuEntry(td->w.failurePulldown, "errorAbort", guiText.GUI_ABORT_LABEL, ADM_FAILURE_ABORT);
  td->w.errorWarn = menuEntry(td->w.failurePulldown, "errorWarn", guiText.GUI_WARN_LABEL, ADM_FAILURE_WARN);
  td->w.errorIgnore = menuEntry(td->w.failurePulldown, "errorIgnore", guiText.GUI_IGNORE_LABEL, ADM_FAILURE_IGNORE);
  // The failure menu has just been created and placed, so the record starts with it marked as
  // shown. showTokendialog calls updateFailureMenu once the dialog is managed.
  td->failureShown = true;
}

// The class frames sit at one place right of the common frame, left of the
// token buttons (kept at their own width: the frames take what is left).
void placeClassFrame(TokenDialog *td, Widget frame) {
  Dimension width = 0;
  XtVaGetValues(td->w.rowColumn4, XmNwidth, &width, nullptr);
  attachTop(frame, td->w.separatorGadget2);
  attachLeft(frame, td->w.commonFrame);
  // The right side is attached to the form with an offset that skips the button column. For a
  // column 80 wide the offset is 90: the column's own 5 from the edge, its 80, and a gap of 5.
  XtVaSetValues(frame, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, width + 10, XmNbottomAttachment,
                XmATTACH_FORM, XmNbottomOffset, 5, nullptr);
}

// For range frames that stay visible within their class form. buildCustomFrame calls
// buildRangeFrame directly and does not manage the result, since its frames share one place.
Widget rangeFrame(Widget form, const char *prefix, const char *kind, int type, bool with_remap) {
  Widget frame = buildRangeFrame(form, prefix, kind, type, with_remap);
  XtManageChild(frame);
  return frame;
}

// Builds the one COM frame, tagged with ADM_CLASS_COM1. COM2 has its own class button and token
// menu but gets no frame of its own from build.
void buildComFrame(TokenDialog *td) {
  Widget form;
  td->w.COM1Frame = classFrame(td->w.form1, "COM1Frame", "COM1Form", ADM_CLASS_COM1, &form);
  td->w.COM1Form = form;
  td->w.COM1VPIMenu = makeOptionMenu(form, "COM1VPIMenu", guiText.GUI_VPI_LABEL, "optionMenu_p6", &td->w.vpiPulldown);
  placeIn(td->w.COM1VPIMenu, nullptr, nullptr);
  // The two fixed entries both carry 0 as user data, so only their label and widget tell them
  // apart.
  td->w.COM1VCOM1 = menuEntry(td->w.vpiPulldown, "COM1VCOM1", "/var/daxholm/vxldev/vpi/vcom1", 0);
  td->w.COM1VCOM2 = menuEntry(td->w.vpiPulldown, "COM1VCOM2", "/var/daxholm/vxldev/vpi/vcom2", 0);
  // Made with pushButton and not menuEntry, so choosing it opens the device prompt without running
  // fieldChanged.
  td->w.COM1VPIOther = pushButton(td->w.vpiPulldown, "COM1VPIOther", guiText.GUI_VPI_OTHER_LABEL, vpiOtherPressed);
  td->w.COM1PPILabel = makeLabel(form, "COM1PPILabel", guiText.GUI_PPI_LABEL);
  placeIn(td->w.COM1PPILabel, td->w.COM1VPIMenu, nullptr);
  td->w.COM1PPITextF = textField(form, "COM1PPITextF");
  placeIn(td->w.COM1PPITextF, td->w.COM1VPIMenu, td->w.COM1PPILabel);
  XtAddCallback(td->w.COM1PPITextF, XmNvalueChangedCallback, fieldChanged, nullptr);
  td->w.COM1IRQFrame = rangeFrame(form, "COM1", "IRQ", RANGE_IRQ, false);
  placeIn(td->w.COM1IRQFrame, td->w.COM1PPITextF, nullptr);
  td->w.COM1IOPortFrame = rangeFrame(form, "COM1", "IOPort", RANGE_IOPORT, false);
  placeIn(td->w.COM1IOPortFrame, td->w.COM1PPITextF, td->w.COM1IRQFrame);
  placeClassFrame(td, td->w.COM1Frame);
}

void buildCustomFrame(TokenDialog *td) {
  Widget form;
  td->w.customFrame = classFrame(td->w.form1, "customFrame", "customForm", ADM_CLASS_CUSTOM, &form);
  td->w.customForm = form;
  td->w.customVPILabel = makeLabel(form, "customVPILabel", guiText.GUI_VPI_LABEL);
  placeIn(td->w.customVPILabel, nullptr, nullptr, 10);
  td->w.customVPITextF = textField(form, "customVPITextF");
  placeIn(td->w.customVPITextF, nullptr, td->w.customVPILabel);
  td->w.customPPILabel = makeLabel(form, "customPPILabel", guiText.GUI_PPI_LABEL);
  placeIn(td->w.customPPILabel, td->w.customVPITextF, nullptr, 10);
  td->w.customPPITextF = textField(form, "customPPITextF");
  // The left neighbour is the label of the row above, not this field's own label, so both text
  // fields start at the same horizontal position.
  placeIn(td->w.customPPITextF, td->w.customVPITextF, td->w.customVPILabel);
  for (Widget t : {td->w.customVPITextF, td->w.customPPITextF})
    XtAddCallback(t, XmNvalueChangedCallback, fieldChanged, nullptr);
  // Indexed by range kind: the position of a name must agree with rangeTypeOfKind and with
  // KIND_UMB. UMB is the one kind built without the remap part, because the last argument is false
  // only for it.
  static const char *const kinds[RANGE_KINDS] = {"IRQ", "DMA", "IOPort", "MM", "UMB"};
  for (int k = 0; k < RANGE_KINDS; k++)
    td->w.customRangeFrame[k] = buildRangeFrame(form, "custom", kinds[k], rangeTypeOfKind(k), k != KIND_UMB);
  // The config menu receives the array of range frames, so the loop above must have filled it
  // first.
  td->w.customConfigMenu = buildConfigMenu(form, td->w.customRangeFrame);
  placeIn(td->w.customConfigMenu, td->w.customPPITextF, nullptr);
  // All the range frames take the same place under the config menu, so they are meant to be
  // managed one at a time and are left unmanaged here.
  for (Widget frame : td->w.customRangeFrame) placeIn(frame, td->w.customConfigMenu, nullptr);
  placeClassFrame(td, td->w.customFrame);
}

// Builds the drive form from top to bottom, each row attached to the one before it. layOut adds up
// these rows to size the whole dialog, so a row added here needs a place in its list as well.
void buildDriveFrame(TokenDialog *td) {
  Widget form;
  td->w.driveFrame = classFrame(td->w.form1, "driveFrame", "driveForm", ADM_CLASS_DOSDRIVE, &form);
  td->w.driveForm = form;
  td->w.driveText = fieldUnderLabel(form, "driveLabel", guiText.GUI_VDEV_FILE_LABEL, "driveText", driveTyped,
                                    &td->w.driveLabel);
  td->w.driveBrowse = pushButton(form, "driveBrowse", guiText.GUI_BROWSE_LABEL, browsePressed);
  placeIn(td->w.driveBrowse, td->w.driveText, nullptr);
  td->w.driveCreate = pushButton(form, "driveCreate", guiText.GUI_CREATE_VDISK_LABEL, createPressed);
  placeIn(td->w.driveCreate, td->w.driveText, td->w.driveBrowse);
  td->w.drivePathRC = makeRowColumn(form, "drivePathRC", XmVERTICAL, true);
  placeIn(td->w.drivePathRC, td->w.driveCreate, nullptr);
  td->w.driveRelativePath = makeToggle(td->w.drivePathRC, "driveRelativePath", guiText.GUI_REL_PATH_LABEL, true);
  td->w.driveFullPath = makeToggle(td->w.drivePathRC, "driveFullPath", guiText.GUI_FULL_PATH_LABEL, true);
  // The path toggles report to pathToggled, whereas the read-only and exclusive toggles below
  // simply mark the token modified.
  for (Widget t : {td->w.driveRelativePath, td->w.driveFullPath})
    XtAddCallback(t, XmNvalueChangedCallback, pathToggled, nullptr);
  td->w.label2 = makeLabel(form, "label2", guiText.GUI_DRIVE_OPTION_LABEL);
  placeIn(td->w.label2, td->w.drivePathRC, nullptr);
  td->w.driveReadOnly = makeToggle(form, "driveReadOnly", guiText.GUI_READ_ONLY_LABEL);
  placeIn(td->w.driveReadOnly, td->w.label2, nullptr);
  td->w.driveExclusive = makeToggle(form, "driveExclusive", guiText.GUI_EXCLUSIVE_LABEL);
  placeIn(td->w.driveExclusive, td->w.driveReadOnly, nullptr);
  for (Widget t : {td->w.driveReadOnly, td->w.driveExclusive})
    XtAddCallback(t, XmNvalueChangedCallback, fieldChanged, nullptr);
  placeClassFrame(td, td->w.driveFrame);
}

void buildPrinterFrame(TokenDialog *td) {
  Widget form;
  td->w.printerFrame = classFrame(td->w.form1, "printerFrame", "printerForm", ADM_CLASS_PRINTER, &form);
  td->w.printerForm = form;
  td->w.printerCmd = fieldUnderLabel(form, "printerCmdLabel", guiText.GUI_PRINTER_CMD_LABEL, "printerCmd",
                                     fieldChanged, &td->w.printerCmdLabel);
  td->w.printerIRQFrame = rangeFrame(form, "printer", "IRQ", RANGE_IRQ, false);
  placeIn(td->w.printerIRQFrame, nullptr, nullptr);
  td->w.printerIOPortFrame = rangeFrame(form, "printer", "IOPort", RANGE_IOPORT, false);
  placeIn(td->w.printerIOPortFrame, nullptr, td->w.printerIRQFrame);
  placeClassFrame(td, td->w.printerFrame);
}

// The two notices take the same place as the class frames and also start unmanaged. Unlike those
// frames, they carry no class number in XmNuserData.
void buildNotices(TokenDialog *td) {
  td->w.noTokenFrame = XtVaCreateWidget("noTokenFrame", xmFrameWidgetClass, td->w.form1, nullptr);
  td->w.noTokenText = noticeText(td->w.noTokenFrame, "noTokenText", guiText.GUI_NOTOKEN_MSG);
  placeClassFrame(td, td->w.noTokenFrame);
  td->w.deletedFrame = XtVaCreateWidget("deletedFrame", xmFrameWidgetClass, td->w.form1, nullptr);
  td->w.deletedText = noticeText(td->w.deletedFrame, "deletedText", guiText.GUI_CURTOKEN_MSG);
  placeClassFrame(td, td->w.deletedFrame);
}

// Creates the whole widget tree without managing the dialog itself, so nothing appears until
// showTokendialog has filled in and sized it.
void build(TokenDialog *td, Widget parent) {
  td->w.shell = makeDialogShell(parent, "tokendialog");
  XmString title = makeXmString(guiText.GUI_DEVICE_TOKEN_TITLE), close = makeXmString(guiText.GUI_CLOSE),
           help = makeXmString(guiText.GUI_HELP);
  // A template message box creates only the buttons whose labels or callbacks are given, here OK
  // shown as Close, and Help. Auto-unmanage is off so that closePressed decides whether the dialog
  // goes away. The modal style blocks the application's other windows while it is up.
  td->w.dialog = XtVaCreateWidget("tokendialog", xmMessageBoxWidgetClass, td->w.shell, XmNdialogType,
                                  XmDIALOG_TEMPLATE, XmNdialogTitle, title, XmNdialogStyle,
                                  XmDIALOG_FULL_APPLICATION_MODAL, XmNokLabelString, close, XmNhelpLabelString, help,
                                  XmNautoUnmanage, False, XmNresizePolicy, XmRESIZE_GROW, nullptr);
  // The widget keeps its own copies of the strings, so these are released here.
  XmStringFree(title);
  XmStringFree(close);
  XmStringFree(help);
  setDialogFonts(td->w.dialog);
  XtAddCallback(td->w.dialog, XmNokCallback, closePressed, nullptr);
  XtAddCallback(td->w.dialog, XmNhelpCallback, helpPressed, nullptr);
  // The dialog keeps its size when a smaller class frame is shown.
  td->w.form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, td->w.dialog, XmNresizePolicy, XmRESIZE_GROW,
                                        nullptr);
  // The order matters, as each builder attaches to widgets made before it: the column and menus to
  // the first separator, the second separator to the column, the common frame to that separator,
  // and the class frames and notices to the common frame.
  buildClassRow(td);
  buildTokenButtons(td);
  buildTokenMenus(td);
  buildCommonFrame(td);
  buildComFrame(td);
  buildCustomFrame(td);
  buildDriveFrame(td);
  buildPrinterFrame(td);
  buildNotices(td);
}

Dimension widthOf(Widget w) {
  // The variable must be a Dimension, because XtVaGetValues writes exactly the resource's type
  // through the pointer. The same holds for the height below.
  Dimension width = 0;
  XtVaGetValues(w, XmNwidth, &width, nullptr);
  return width;
}

Dimension heightOf(Widget w) {
  Dimension height = 0;
  XtVaGetValues(w, XmNheight, &height, nullptr);
  return height;
}

// Measures text in the font list of the given widget, so the result fits only text drawn in that
// font. A widget without a font list gives 0.
Dimension textWidth(Widget w, const char *text) {
  XmFontList fonts = nullptr;
  XtVaGetValues(w, XmNfontList, &fonts, nullptr);
  XmString s = makeXmString(text);
  Dimension width = fonts ? XmStringWidth(fonts, s) : 0;
  XmStringFree(s);
  return width;
}

// The user-access menu's button lines up with the failure-action menu's.
void alignCommonMenus(TokenDialog *td) {
  Widget failureLabel = XmOptionLabelGadget(td->w.failureActionMenu);
  Widget accessLabel = XmOptionLabelGadget(td->w.userAccessMenu);
  char *failure = labelText(failureLabel), *access = labelText(accessLabel);
  // An option menu's spacing is the gap between its label and its button, so the shorter access
  // label gets a wider gap. With label widths of 90 and 60 the spacing becomes 33. A result of
  // zero or less leaves the default in place.
  int spacing = textWidth(td->w.adminDescLabel, failure) - textWidth(td->w.adminDescLabel, access) + 3;
  XtFree(failure);
  XtFree(access);
  if (spacing > 0) XtVaSetValues(td->w.userAccessMenu, XmNspacing, spacing, nullptr);
}

// Sizes the dialog from its fonts and labels, so it needs the finished widget tree and runs before
// the dialog is managed.
void layOut(TokenDialog *td) {
  Dimension margin = 0;
  XtVaGetValues(td->w.tokenSaveAs, XmNmarginLeft, &margin, nullptr);
  if (margin == 0) margin = 3;
  // The width is five padded Save As labels plus a sample token row and 45 more. With a label of
  // 60, a margin of 3 and a sample of 300 it comes to 5 * 66 + 300 + 45 = 675.
  int width = 5 * (textWidth(td->w.tokenSaveAs, guiText.GUI_SAVE_AS_LABEL) + 2 * margin) +
              textWidth(td->w.tokenSaveAs, "Token Name    123456789012345678901234567890") + 45;
  int height = 50;
  // Drive rows stacked on top of each other, counted once each. The Browse button is left out
  // because it shares a row with Create.
  for (Widget w : {td->w.driveLabel, td->w.driveText, td->w.driveCreate, td->w.drivePathRC, td->w.label2,
                   td->w.driveReadOnly, td->w.driveExclusive}) {
    int offset = 0;
    if (w != td->w.driveText) XtVaGetValues(w, XmNtopOffset, &offset, nullptr);
    // Each row counts twice its height plus offset, so a row 30 high with an offset of 5 adds 70
    // to the starting 50. The text field adds only its height, its offset being left at 0.
    height += 2 * (heightOf(w) + offset);
  }
  XtVaSetValues(td->w.dialog, XmNwidth, width, XmNheight, height, nullptr);
  // The starting size is also the minimum, so the user can enlarge the window but not shrink it
  // below this.
  XtVaSetValues(td->w.shell, XmNminWidth, width, XmNminHeight, height, nullptr);
  Widget failureLabel = XmOptionLabelGadget(td->w.failureActionMenu);
  Dimension spacing = 0;
  XtVaGetValues(td->w.failureActionMenu, XmNspacing, &spacing, nullptr);
  // Makes room for the failure label, the menu's spacing and a padded "Ignore", plus 35. With 80,
  // 3 and 60 the frame is 178 wide.
  XtVaSetValues(td->w.commonFrame, XmNwidth,
                widthOf(failureLabel) + spacing + textWidth(td->w.adminDescLabel, "     Ignore") + 35, nullptr);
}

}  // namespace

// The current dialog: the one shown last, or the one whose widget last ran a callback. It is null
// until the first showTokendialog.
TokenDialog *tokenDialog = nullptr;

// Each call builds a new record and widget tree. Closing only hides the dialog, so the record
// lives on until the shell is destroyed and freeContextLater runs. Either callback may be null;
// the client pointers are stored and passed back as given.
Widget showTokendialog(Widget parent, int select, TokenSelected selected, void *selected_client,
                       TokenCancelled cancelled, void *cancelled_client) {
  auto *td = static_cast<TokenDialog *>(allocContext(sizeof(TokenDialog), 0));
  // The context sees the widget members as an array that begins at the shell, so the shell must
  // stay first and TOKEN_DIALOG_WIDGETS must match the number of widgets that follow from it.
  td->context.widgets = &td->w.shell;
  td->context.widgetCount = TOKEN_DIALOG_WIDGETS;
  td->context.words = td;
  td->parent = parent ? parent : orlamo.topLevel;
  td->select = select;
  td->selected = selected;
  td->selectedClient = selected_client;
  td->cancelled = cancelled;
  td->cancelledClient = cancelled_client;
  // No class is shown yet; 0 would not do, as it is a valid class index.
  td->shownClass = -1;
  tokenDialog = td;
  build(td, td->parent);
  alignCommonMenus(td);
  // Done after build so that the tree is complete, and before initTokenDialog so that callbacks
  // set off from then on can find the record through recordOfWidget.
  attachContextToTree(td->w.shell, td);
  XtAddCallback(td->w.shell, XmNdestroyCallback, freeContextLater, td);
  initTokenDialog(td);
  layOut(td);
  XtManageChild(td->w.dialog);
  updateFailureMenu(td);
  return td->w.dialog;
}
