// The edit sequence of a startup file and the startup files dialog.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/cmd_runner.h"
#include "base/gui_text.h"
#include "base/startup_edit.h"
#include "base/startup_files.h"
#include "kmf.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "standard_dialogs.h"
#include "startup_dialogs.h"

namespace {

constexpr int kStartupHelpTopic = 14;
constexpr size_t kQuotedPathMax = 256;

int viewOnly = 0;
Widget boxParent = nullptr;

struct StartupDialog {
  Widget shell, startupdialog, rowColumn1, labelGadget1, startupAutoexec, startupConfigsys;
};
StartupDialog dialog = {};

Widget parentOrTop() { return boxParent ? boxParent : orlamo.topLevel; }

// The template with "%1" replaced by the current path (cut to 256 bytes).
std::string withPath(const char *text) {
  char box[GUI_MESSAGE_SIZE + kQuotedPathMax];
  std::string path = startupPath.substr(0, kQuotedPathMax);
  kmf_format_string(box, sizeof box, text, "%s", path.c_str());
  return box;
}

void editFailedBox(int, const char *kept_copy) {
  std::string text = std::string(guiText.GUI_EDIT_ERROR) + ": " + std::to_string(lastExitStatus);
  if (kept_copy && access(kept_copy, F_OK) == 0) text += std::string("\n(") + kept_copy + ")";
  errorBox(parentOrTop(), text.c_str());
}

void startEdit() {
  editFailed = editFailedBox;
  if (startStartupEdit(startupPath, viewOnly != 0) < 0) errnoBox(parentOrTop(), guiText.GUI_EDIT_ERROR);
}

void viewConfirmed() {
  viewOnly = 1;
  startEdit();
}

void startupButton(Widget, XtPointer kind, XtPointer) {
  XtUnmanageChild(dialog.startupdialog);
  editStartup(dialog.shell ? XtParent(dialog.shell) : nullptr, static_cast<int>(reinterpret_cast<intptr_t>(kind)),
              nullptr);
}

void closeDialog(Widget, XtPointer, XtPointer) { XtUnmanageChild(dialog.startupdialog); }

Widget startupPushButton(const char *name, const char *label, int kind) {
  XmString s = makeXmString(label);
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, dialog.rowColumn1, XmNlabelString, s, nullptr);
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, startupButton, reinterpret_cast<XtPointer>(intptr_t{kind}));
  return b;
}

void build(Widget parent) {
  dialog.shell = makeDialogShell(parent, "startupdialog");
  XmString title = makeXmString(guiText.GUI_STARTUP_TITLE), ok = makeXmString(guiText.GUI_CLOSE),
           help = makeXmString(guiText.GUI_HELP);
  dialog.startupdialog = XtVaCreateWidget(
      "startupdialog", xmMessageBoxWidgetClass, dialog.shell, XmNdialogType, XmDIALOG_TEMPLATE, XmNdialogTitle,
      title, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNokLabelString, ok, XmNhelpLabelString, help,
      XmNautoUnmanage, False, nullptr);
  for (XmString s : {title, ok, help}) XmStringFree(s);
  dialog.rowColumn1 = XtVaCreateManagedWidget("rowColumn1", xmRowColumnWidgetClass, dialog.startupdialog,
                                              XmNorientation, XmVERTICAL, nullptr);
  XmString label = makeXmString(guiText.GUI_EDIT_VIEW_LABEL);
  dialog.labelGadget1 =
      XtVaCreateManagedWidget("labelGadget1", xmLabelWidgetClass, dialog.rowColumn1, XmNlabelString, label, nullptr);
  XmStringFree(label);
  dialog.startupAutoexec = startupPushButton("startupAutoexec", guiText.GUI_SYS_AUTO_LABEL, STARTUP_SYSTEM_AUTOEXEC);
  dialog.startupConfigsys = startupPushButton("startupConfigsys", guiText.GUI_SYS_CONFIG_LABEL, STARTUP_SYSTEM_CONFIG);
  setDialogFonts(dialog.startupdialog);
  XtAddCallback(dialog.startupdialog, XmNokCallback, closeDialog, nullptr);
  XtAddCallback(dialog.startupdialog, XmNhelpCallback, helpCallback,
                reinterpret_cast<XtPointer>(intptr_t{kStartupHelpTopic}));
}

}  // namespace

int canEditSystemFile(int kind) { return canEditSystemFile(kind, orlamo.isRoot); }

void CreateFile() {
  if (createStartupFile() != 0) {
    errorBox(parentOrTop(), withPath(guiText.GUI_CANT_CREATE_FILE).c_str());
    return;
  }
  startEdit();
}

void editStartup(Widget parent, int kind, const char *path) {
  boxParent = parent;
  viewOnly = 0;
  editStartupFile(kind, path);
  if (startupPath.empty()) return;
  struct stat st;
  if (stat(startupPath.c_str(), &st) != 0) {
    showQuestion(parentOrTop(), withPath(guiText.GUI_CREATE_FILE_MSG).c_str(), CreateFile, nullptr);
  } else if (access(startupPath.c_str(), R_OK | W_OK) == 0) {
    startEdit();
  } else if (access(startupPath.c_str(), R_OK) != 0) {
    errorBox(parentOrTop(), withPath(guiText.GUI_CANT_READ_FILE).c_str());
  } else {
    showQuestion(parentOrTop(), withPath(guiText.GUI_VIEW_FILE_MSG).c_str(), viewConfirmed, nullptr);
  }
}

void showStartupdialog(Widget parent) {
  if (!dialog.shell) build(parent ? parent : orlamo.topLevel);
  XtSetSensitive(dialog.startupConfigsys, canEditSystemFile(STARTUP_SYSTEM_CONFIG));
  XtSetSensitive(dialog.startupAutoexec, canEditSystemFile(STARTUP_SYSTEM_AUTOEXEC));
  XtManageChild(dialog.startupdialog);
}
