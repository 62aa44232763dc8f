// The "save as" prompt of the configuration window.
#include <Xm/SelectioB.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "base/gui_text.h"
#include "runtime/help.h"
#include "kmf.h"
#include "standard_dialogs.h"
#include "vexalconfig.h"

void (*saveasSave)(const char *name) = nullptr;

namespace {

constexpr int kSaveAsHelpTopic = 6;
Widget box = nullptr;
std::string pendingName;

Widget okButton() { return XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON); }

void textChanged(Widget text, XtPointer, XtPointer) {
  char *value = XmTextGetString(text);
  XtSetSensitive(okButton(), value && *value);
  XtFree(value);
}

void save(const char *name) {
  if (saveasSave) saveasSave(name);
}

void replaceConfirmed() { save(pendingName.c_str()); }

void ok(Widget, XtPointer, XtPointer) {
  char *value = XmTextGetString(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
  pendingName = value ? value : "";
  XtFree(value);
  if (pendingName.empty()) return;
  if (!VexalConfigExists(nullptr, pendingName.c_str())) {
    save(pendingName.c_str());
    return;
  }
  char question[256];
  kmf_format_string(question, sizeof question,
                    fetchGuiText("GUI_ALREADY_EXISTS", "Configuration \"%1\" already exists.\nDo you want to replace it?"),
                    "%s", pendingName.c_str());
  showQuestion(box, question, replaceConfirmed, nullptr);
}

void cancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(box); }

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "saveas");
  XmString title = makeXmString(guiText.GUI_TITLE), selection = makeXmString(guiText.GUI_SELECTION_LABEL),
           okLabel = makeXmString(guiText.GUI_OK), cancelLabel = makeXmString(guiText.GUI_CANCEL),
           helpLabel = makeXmString(guiText.GUI_HELP);
  box = XtVaCreateWidget("saveas", xmSelectionBoxWidgetClass, shell, XmNdialogType, XmDIALOG_PROMPT,
                         XmNautoUnmanage, False, XmNmarginWidth, 5, XmNmarginHeight, 5, XmNdialogTitle, title,
                         XmNselectionLabelString, selection, XmNokLabelString, okLabel, XmNcancelLabelString,
                         cancelLabel, XmNhelpLabelString, helpLabel, XmNdialogStyle,
                         XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  for (XmString s : {title, selection, okLabel, cancelLabel, helpLabel}) XmStringFree(s);
  setDialogFonts(box);
  XtVaSetValues(XmSelectionBoxGetChild(box, XmDIALOG_SEPARATOR), XmNshadowThickness, 4, nullptr);
  XtSetSensitive(okButton(), False);
  XtAddCallback(XmSelectionBoxGetChild(box, XmDIALOG_TEXT), XmNvalueChangedCallback, textChanged, nullptr);
  XtAddCallback(box, XmNokCallback, ok, nullptr);
  XtAddCallback(box, XmNcancelCallback, cancel, nullptr);
  XtAddCallback(box, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kSaveAsHelpTopic}));
}

}  // namespace

void showSaveas(Widget parent) {
  if (!box) build(parent);
  XtManageChild(box);
}
