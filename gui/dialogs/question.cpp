// The yes/no question "question" (a new one at every call) and the unsaved-
// changes question "confirm_quit".
#include <Xm/MessageB.h>

#include <initializer_list>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "base/gui_text.h"
#include "standard_dialogs.h"

namespace {

DialogAnswer onYes = nullptr, onNo = nullptr;

void answered(Widget w, XtPointer yes, XtPointer) {
  DialogAnswer answer = yes ? onYes : onNo;
  if (answer) answer();
  XtUnmanageChild(w);
}

// A question box of the shell: title, Yes and No, no Help button.
Widget questionBox(Widget shell, const char *name, const char *title_text, const char *message) {
  XmString title = makeXmString(title_text), yes = makeXmString(guiText.GUI_YES), no = makeXmString(guiText.GUI_NO),
           text = makeXmString(message);
  Widget box = XtVaCreateWidget(name, xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_QUESTION,
                                XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNdialogTitle, title,
                                XmNokLabelString, yes, XmNcancelLabelString, no, XmNmessageString, text, nullptr);
  for (XmString s : {title, yes, no, text}) XmStringFree(s);
  setDialogFonts(box);
  XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
  return box;
}

Widget confirmQuit = nullptr;

void quitWithoutSaving(Widget, XtPointer, XtPointer) { reexecProgram(nullptr); }

}  // namespace

void showQuestion(Widget parent, const char *text, DialogAnswer yes, DialogAnswer no) {
  onYes = yes;
  onNo = no;
  Widget box = questionBox(makeDialogShell(parent, "question"), "question", guiText.GUI_TITLE, text);
  XtVaSetValues(box, XmNautoUnmanage, False, nullptr);
  XtAddCallback(box, XmNokCallback, answered, box);
  XtAddCallback(box, XmNcancelCallback, answered, nullptr);
  XtManageChild(box);
}

void showConfirmQuit(Widget parent) {
  if (!confirmQuit) {
    confirmQuit = questionBox(makeDialogShell(parent, "confirm_quit"), "confirm_quit", " ", guiText.GUI_CONFIRM_MSG);
    XtAddCallback(confirmQuit, XmNokCallback, quitWithoutSaving, nullptr);
  }
  showDialog(confirmQuit, XtGrabNone);
}
