// The new token dialog "newtokendialog": a name of at most 12 characters and,
// for COM and custom tokens, the attach type.
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/gui_text.h"
#include "base/token_entry_fields.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "token_dialogs.h"
#include "vexaladmin.h"

namespace {

// What the dialog shows and reports for a class.
struct ClassRow {
  int attachtype;   // reported; -1: the chosen toggle's
  bool attachChoice;  // the direct / vpippi radio box
  const char *instruction;
  int helpTopic;
};

const ClassRow kDeviceRow = {-1, true,
                             "Type in a token name to be used for the new device definition.\n"
                             "\tSelect Direct Attach or Virtual Attach.\n\tThen press OK.",
                             31};
const ClassRow kPrinterRow = {ADM_ATTACH_SPOOLER, false,
                              "Type in a token name to be used for the new printer definition.\n\tThen press OK.", 30};
const ClassRow kDriveRow = {ADM_ATTACH_DRIVE, false,
                            "Type in a token name to be used for the new drive definition.\n\tThen press OK.", 29};

// Classes other than DOS drive and printer fall through to the device row, so a new class gets the
// attach choice unless it is given a row here.
const ClassRow &rowOf(int devclass) {
  if (devclass == ADM_CLASS_DOSDRIVE) return kDriveRow;
  if (devclass == ADM_CLASS_PRINTER) return kPrinterRow;
  return kDeviceRow;
}

// The widgets are built once and reused; the class and the callbacks with their client pointers
// belong to the latest showNewtokendialog call. A null box means that nothing has been built yet.
struct NewTokenState {
  Widget box, label, text, attachType, direct, other, printerType;
  int devclass;
  NewTokenChosen chosen;
  void *chosenClient;
  NewTokenCancelled cancelled;
  void *cancelledClient;
};
NewTokenState dialog;

// Motif calls this before it changes the text. Deletions bring no new text and pass unchecked.
// Typed characters and pastes are judged as one insertion, so a single refused character drops the
// whole paste rather than part of it.
void nameVerify(Widget, XtPointer, XtPointer call_data) {
  auto *verify = static_cast<XmTextVerifyCallbackStruct *>(call_data);
  if (!verify->text || verify->text->length == 0) return;
  // The text block is a pointer with a length, so it is copied by length to get the terminated
  // string that the check takes.
  std::string insertion(verify->text->ptr, static_cast<size_t>(verify->text->length));
  if (!tokenNameInsertionAccepted(insertion.c_str())) verify->doit = False;
}

// A fixed type in the class's row wins: a printer yields ADM_ATTACH_SPOOLER without a look at the
// toggles. The device row holds -1, so there the userData of the set toggle decides, for example
// ADM_ATTACH_VPIPPI when the second one is on. Fixed types must therefore not be negative.
int chosenAttachType() {
  const ClassRow &row = rowOf(dialog.devclass);
  if (row.attachtype >= 0) return row.attachtype;
  XtPointer data = nullptr;
  Widget toggle = XmToggleButtonGetState(dialog.other) ? dialog.other : dialog.direct;
  XtVaGetValues(toggle, XmNuserData, &data, nullptr);
  return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

void cancelled() {
  if (dialog.cancelled) dialog.cancelled(dialog.cancelledClient);
}

// The box is taken down before a callback runs, so a callback may show the dialog again at once
// for another class without having it hidden afterwards. An empty name is reported as a
// cancellation. The name passed on is a local string, so a receiver that needs it later must copy
// it.
void ok(Widget, XtPointer, XtPointer) {
  char *value = XmTextGetString(dialog.text);
  std::string name = firstWord(value);
  XtFree(value);
  XtUnmanageChild(dialog.box);
  if (name.empty())
    cancelled();
  else if (dialog.chosen)
    dialog.chosen(dialog.chosenClient, name.c_str(), dialog.devclass, chosenAttachType());
}

void cancel(Widget, XtPointer, XtPointer) {
  cancelled();
  XtUnmanageChild(dialog.box);
}

void help(Widget w, XtPointer, XtPointer) { showHelp(rowOf(dialog.devclass).helpTopic, 0, 0, w); }

// The attach type is stored in the pointer-sized userData as an integer, not as an address;
// chosenAttachType casts it back the same way.
Widget toggle(Widget parent, const char *name, const char *label, intptr_t data) {
  XmString s = makeXmString(label);
  Widget t = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNlabelString, s, XmNuserData,
                                     reinterpret_cast<XtPointer>(data), nullptr);
  XmStringFree(s);
  return t;
}

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "newtokendialog");
  XmString title = makeXmString(" "), okLabel = makeXmString(guiText.GUI_OK),
           cancelLabel = makeXmString(guiText.GUI_CANCEL), helpLabel = makeXmString(guiText.GUI_HELP),
           nameLabel = makeXmString(guiText.GUI_TOKEN_NAME_LABEL);
  // A template message box creates only the buttons it is given resources for, so the three labels
  // are passed at creation. With autoUnmanage off, Motif does not close the box on a button press;
  // the ok and cancel callbacks do that themselves.
  dialog.box = XtVaCreateWidget("newtokendialog", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                                XmNautoUnmanage, False, XmNnoResize, True, XmNdialogTitle, title, XmNokLabelString,
                                okLabel, XmNcancelLabelString, cancelLabel, XmNhelpLabelString, helpLabel,
                                XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  Widget column = XtVaCreateManagedWidget("rowColumn1", xmRowColumnWidgetClass, dialog.box, nullptr);
  dialog.label = XtVaCreateManagedWidget("labelGadget1", xmLabelWidgetClass, column, XmNlabelString, nameLabel,
                                         XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  // The widgets hold their own copies of the strings, so these are freed once the last one,
  // nameLabel, has been used.
  for (XmString s : {title, okLabel, cancelLabel, helpLabel, nameLabel}) XmStringFree(s);
  dialog.text = XtVaCreateManagedWidget("newTokenText", xmTextWidgetClass, column, XmNmaxLength, TOKEN_NAME_FIELD_MAX,
                                        XmNcolumns, TOKEN_NAME_FIELD_MAX, nullptr);
  XtAddCallback(dialog.text, XmNmodifyVerifyCallback, nameVerify, nullptr);
  // XmCreateRadioBox returns an unmanaged widget, so the attach choice stays hidden until
  // showNewtokendialog manages it for a class that needs it.
  dialog.attachType = XmCreateRadioBox(column, const_cast<char *>("newTokenAttachType"), nullptr, 0);
  dialog.direct = toggle(dialog.attachType, "newTokenAttachDirect", guiText.GUI_DIRECT_ATTACH_BUTTON_LABEL,
                         ADM_ATTACH_DIRECT);
  dialog.other = toggle(dialog.attachType, "newTokenAttachOther", guiText.GUI_VIRTUAL_ATTACH_BUTTON_LABEL,
                        ADM_ATTACH_VPIPPI);
  dialog.printerType = XmCreateRadioBox(column, const_cast<char *>("prtTokenAttachType"), nullptr, 0);
  setDialogFonts(dialog.box);
  XtAddCallback(dialog.box, XmNokCallback, ok, nullptr);
  XtAddCallback(dialog.box, XmNcancelCallback, cancel, nullptr);
  XtAddCallback(dialog.box, XmNhelpCallback, help, nullptr);
}

}  // namespace

// The first call builds the box under its parent; later calls reuse that box, and their parent
// argument has no effect. The class and callbacks are stored before the box appears because the
// button callbacks read them from the shared state.
void showNewtokendialog(Widget parent, int devclass, NewTokenChosen chosen, void *chosen_client,
                        NewTokenCancelled cancelled_callback, void *cancelled_client) {
  if (!dialog.box) build(parent ? parent : orlamo.topLevel);
  dialog.devclass = devclass;
  dialog.chosen = chosen;
  dialog.chosenClient = chosen_client;
  dialog.cancelled = cancelled_callback;
  dialog.cancelledClient = cancelled_client;
  const ClassRow &row = rowOf(devclass);
  setLabelText(dialog.label, row.instruction);
  if (row.attachChoice) {
    setLabelText(dialog.other, guiText.GUI_VIRTUAL_ATTACH_BUTTON_LABEL);
    XtVaSetValues(dialog.other, XmNuserData, reinterpret_cast<XtPointer>(intptr_t{ADM_ATTACH_VPIPPI}), nullptr);
    // Each showing starts with direct attach, whatever was chosen last time. Both toggles are set
    // explicitly, and the final False keeps their value-changed callbacks from running.
    XmToggleButtonSetState(dialog.direct, True, False);
    XmToggleButtonSetState(dialog.other, False, False);
    XtManageChild(dialog.attachType);
  } else {
    XtUnmanageChild(dialog.attachType);
  }
  if (devclass == ADM_CLASS_PRINTER)
    XtManageChild(dialog.printerType);
  else
    XtUnmanageChild(dialog.printerType);
  XtManageChild(dialog.box);
  // Focus can move only to a field that is already on display, so this follows the managing of the
  // box.
  XmProcessTraversal(dialog.text, XmTRAVERSE_CURRENT);
}
