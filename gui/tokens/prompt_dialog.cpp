// The one-word prompt "prompt".
#include <Xm/SelectioB.h>
#include <Xm/Text.h>

#include <initializer_list>
#include <string>

#include "base/gui_text.h"
#include "base/token_entry_fields.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "token_dialogs.h"

namespace {

// One box serves all calls; the callbacks and the client pointer are those of the latest
// showPrompt.
struct PromptState {
  Widget box;
  PromptEntered entered;
  void *client;
  PromptCancelled cancelled;
};
PromptState prompt;

Widget textField() { return XmSelectionBoxGetChild(prompt.box, XmDIALOG_TEXT); }

// Closes the prompt only when the entered callback returns true or none is set. An empty entry
// brings up an error box and leaves the prompt open. A refused word stays in the field with the
// focus on it and is selected in full, so that typing replaces it. The word passed on lives only
// during the call.
void ok(Widget, XtPointer, XtPointer) {
  char *value = XmTextGetString(textField());
  std::string word = firstWord(value);
  XtFree(value);
  if (word.empty()) {
    errorBox(prompt.box, guiText.GUI_INVALITEM_TEXT);
    return;
  }
  if (!prompt.entered || prompt.entered(prompt.client, word.c_str())) {
    XtUnmanageChild(prompt.box);
    return;
  }
  XmProcessTraversal(textField(), XmTRAVERSE_CURRENT);
  XmTextSetSelection(textField(), 0, XmTextGetLastPosition(textField()), CurrentTime);
}

void cancel(Widget, XtPointer, XtPointer) {
  if (prompt.cancelled) prompt.cancelled();
  XtUnmanageChild(prompt.box);
}

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "prompt");
  XmString title = makeXmString(" "), okLabel = makeXmString(guiText.GUI_OK),
           cancelLabel = makeXmString(guiText.GUI_CANCEL);
  // With autoUnmanage off the box survives a press of OK, which the refusal of a word in the ok
  // callback depends on.
  prompt.box = XtVaCreateWidget("prompt", xmSelectionBoxWidgetClass, shell, XmNdialogType, XmDIALOG_PROMPT,
                                XmNautoUnmanage, False, XmNdialogTitle, title, XmNokLabelString, okLabel,
                                XmNcancelLabelString, cancelLabel, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL,
                                nullptr);
  for (XmString s : {title, okLabel, cancelLabel}) XmStringFree(s);
  setDialogFonts(prompt.box);
  // A selection box creates its Help button by itself; it is hidden here as no help callback is
  // attached.
  XtUnmanageChild(XmSelectionBoxGetChild(prompt.box, XmDIALOG_HELP_BUTTON));
  XtAddCallback(prompt.box, XmNokCallback, ok, nullptr);
  XtAddCallback(prompt.box, XmNcancelCallback, cancel, nullptr);
}

}  // namespace

void showPrompt(Widget parent, const char *label, PromptEntered entered, void *client, PromptCancelled cancelled) {
  if (!prompt.box) build(parent ? parent : orlamo.topLevel);
  prompt.entered = entered;
  prompt.client = client;
  prompt.cancelled = cancelled;
  XmString text = makeXmString(label ? label : "");
  // Set on each call, since the reused box still shows the previous caller's label.
  XtVaSetValues(prompt.box, XmNselectionLabelString, text, nullptr);
  XmStringFree(text);
  XtManageChild(prompt.box);
  XmProcessTraversal(textField(), XmTRAVERSE_CURRENT);
}

// Null until showPrompt has been called for the first time.
Widget promptBox() { return prompt.box; }
