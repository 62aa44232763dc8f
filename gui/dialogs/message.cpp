// The queued message box "message".
#include <Xm/MessageB.h>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "base/gui_text.h"
#include "base/message_queue.h"
#include "standard_dialogs.h"

namespace {

Widget box = nullptr;
MessageQueue queue;

void setInto(const QueuedMessage &m) {
  XmString text = makeXmString(m.text.c_str());
  XtVaSetValues(box, XmNdialogStyle, m.style, XmNdialogType, m.type, XmNmessageString, text, nullptr);
  XmStringFree(text);
  XtManageChild(box);
}

void confirmed(Widget, XtPointer, XtPointer) {
  if (orlamo.fatalExit) exitApp(1);
  QueuedMessage next;
  if (messageConfirmed(queue, &next)) setInto(next);
}

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "message");
  XmString title = makeXmString(guiText.GUI_TITLE), ok = makeXmString(guiText.GUI_OK);
  box = XtVaCreateWidget("message", xmMessageBoxWidgetClass, shell, XmNdialogTitle, title, XmNokLabelString, ok,
                         nullptr);
  XmStringFree(title);
  XmStringFree(ok);
  setDialogFonts(box);
  XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
  XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
  XtAddCallback(box, XmNokCallback, confirmed, nullptr);
}

}  // namespace

void showMessage(Widget parent, int type, int style, const char *text) {
  if (!box) build(parent);
  QueuedMessage m{text ? text : "", type, style};
  if (messageArrives(queue, m)) setInto(m);
}

void setDialogFonts(Widget board) {
  XmFontList label = getFontList(orlamo.labelFont), text = getFontList(orlamo.textFont);
  XtVaSetValues(board, XmNbuttonFontList, label, XmNlabelFontList, label, XmNtextFontList, text, nullptr);
}
