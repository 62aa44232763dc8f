// The file browser "browser" (a new one at every call) and the directory
// browser "dirbrowser".
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <fcntl.h>

#include <cstdint>
#include <initializer_list>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "base/gui_text.h"
#include "runtime/help.h"
#include "standard_dialogs.h"
#include "runtime/widget_helpers.h"

namespace {

constexpr int kBrowserHelpTopic = 7;
constexpr int kDirbrowserHelpTopic = 28;

// The per-use state of a file browser, attached to its box.
struct BrowserUse {
  PathChosen chosen;
  DialogAnswer cancelled;
};

char *selectedPath(XtPointer call_data) {
  auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
  return cbs ? xmStringToText(cbs->value) : nullptr;
}

bool accepted(Widget box, const char *path) {
  unsigned char mask = XmFILE_REGULAR;
  XtVaGetValues(box, XmNfileTypeMask, &mask, nullptr);
  if (mask == XmFILE_ANY_TYPE) return true;
  if (mask == XmFILE_DIRECTORY) return checkDirectory(box, path) == 0;
  return checkFileOpen(box, path, O_RDONLY) == 0;
}

void browserOk(Widget box, XtPointer, XtPointer call_data) {
  auto *use = static_cast<BrowserUse *>(getContext(box));
  char *path = selectedPath(call_data);
  if (use && path && accepted(box, path)) {
    if (use->chosen) use->chosen(path);
    XtUnmanageChild(box);
  }
  XtFree(path);
}

void browserCancel(Widget box, XtPointer, XtPointer) {
  auto *use = static_cast<BrowserUse *>(getContext(box));
  if (use && use->cancelled) use->cancelled();
  XtUnmanageChild(box);
}

// Labels and fonts of a file selection box.
void labelBox(Widget box, const char *dir_label, const char *file_label) {
  XmString title = makeXmString(guiText.GUI_TITLE), filter = makeXmString(guiText.GUI_FILTER_LABEL),
           dirs = makeXmString(dir_label), files = makeXmString(file_label),
           selection = makeXmString(guiText.GUI_SELECTION_LABEL), ok = makeXmString(guiText.GUI_OK),
           cancel = makeXmString(guiText.GUI_CANCEL), help = makeXmString(guiText.GUI_HELP);
  XtVaSetValues(box, XmNdialogTitle, title, XmNfilterLabelString, filter, XmNapplyLabelString, filter,
                XmNdirListLabelString, dirs, XmNfileListLabelString, files, XmNselectionLabelString, selection,
                XmNokLabelString, ok, XmNcancelLabelString, cancel, XmNhelpLabelString, help, nullptr);
  for (XmString s : {title, filter, dirs, files, selection, ok, cancel, help}) XmStringFree(s);
  setDialogFonts(box);
}

// The directory browser, built on first use.
struct Dirbrowser {
  Widget form;
  Widget box;
  PathChosen chosen;
};
Dirbrowser dirbrowser = {nullptr, nullptr, nullptr};

void directoryPicked(Widget, XtPointer, XtPointer call_data) {
  auto *cbs = static_cast<XmListCallbackStruct *>(call_data);
  char *dir = cbs ? xmStringToText(cbs->item) : nullptr;
  if (dir) XmTextSetString(XmFileSelectionBoxGetChild(dirbrowser.box, XmDIALOG_TEXT), dir);
  XtFree(dir);
}

void dirbrowserOk(Widget, XtPointer, XtPointer) {
  char *path = XmTextGetString(XmFileSelectionBoxGetChild(dirbrowser.box, XmDIALOG_TEXT));
  if (path && checkDirectory(dirbrowser.form, path) == 0) {
    if (dirbrowser.chosen) dirbrowser.chosen(path);
    XtUnmanageChild(dirbrowser.form);
  }
  XtFree(path);
}

void dirbrowserCancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(dirbrowser.form); }

void buildDirbrowser(Widget parent) {
  Widget shell = makeDialogShell(parent, "dirbrowser");
  XmString title = makeXmString(" ");
  dirbrowser.form = XtVaCreateWidget("dirbrowser", xmFormWidgetClass, shell, XmNdialogTitle, title,
                                     XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  XmStringFree(title);
  Widget box = XtVaCreateManagedWidget(
      "dirbrowserSelBox", xmFileSelectionBoxWidgetClass, dirbrowser.form, XmNtopAttachment, XmATTACH_FORM,
      XmNtopOffset, 5, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
      XmATTACH_FORM, XmNfileTypeMask, XmFILE_ANY_TYPE, XmNautoUnmanage, False, nullptr);
  dirbrowser.box = box;
  labelBox(box, "Paths", "Directories");
  XtVaSetValues(XmFileSelectionBoxGetChild(box, XmDIALOG_SEPARATOR), XmNshadowThickness, 4, nullptr);
  Widget files = XmFileSelectionBoxGetChild(box, XmDIALOG_LIST);
  XtUnmanageChild(XtParent(files));
  XtUnmanageChild(XmFileSelectionBoxGetChild(box, XmDIALOG_LIST_LABEL));
  Dimension cancelWidth = 0;
  XtVaGetValues(XmFileSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON), XmNwidth, &cancelWidth, nullptr);
  if (cancelWidth < 60) cancelWidth = 60;
  XtVaSetValues(shell, XmNwidth, cancelWidth * 5, XmNheight, cancelWidth * 5, nullptr);
  Widget dirs = XmFileSelectionBoxGetChild(box, XmDIALOG_DIR_LIST);
  XtAddCallback(dirs, XmNbrowseSelectionCallback, directoryPicked, nullptr);
  XtAddCallback(dirs, XmNsingleSelectionCallback, directoryPicked, nullptr);
  XtAddCallback(box, XmNokCallback, dirbrowserOk, nullptr);
  XtAddCallback(box, XmNcancelCallback, dirbrowserCancel, nullptr);
  XtAddCallback(box, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kDirbrowserHelpTopic}));
}

}  // namespace

Widget showBrowser(Widget parent, PathChosen chosen, DialogAnswer cancelled, const char *start_directory,
                   const char *preset) {
  Widget shell = makeDialogShell(parent, "browser");
  Widget box = XtVaCreateWidget("browser", xmFileSelectionBoxWidgetClass, shell, XmNautoUnmanage, False,
                                XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  labelBox(box, guiText.GUI_DIRECTORIES_LABEL, guiText.GUI_FILES_LABEL);
  if (start_directory) {
    XmString dir = makeXmString(start_directory);
    XtVaSetValues(box, XmNdirectory, dir, nullptr);
    XmStringFree(dir);
  }
  if (preset) XmTextSetString(XmFileSelectionBoxGetChild(box, XmDIALOG_TEXT), const_cast<char *>(preset));
  auto *use = static_cast<BrowserUse *>(allocContext(sizeof(BrowserUse), 0));
  use->chosen = chosen;
  use->cancelled = cancelled;
  saveContext(box, use);
  XtAddCallback(box, XmNdestroyCallback, freeContextLater, use);
  XtAddCallback(box, XmNokCallback, browserOk, nullptr);
  XtAddCallback(box, XmNcancelCallback, browserCancel, nullptr);
  XtAddCallback(box, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kBrowserHelpTopic}));
  XtManageChild(box);
  return box;
}

void showDirbrowser(Widget parent, PathChosen chosen, const char *start_directory) {
  if (!dirbrowser.form) buildDirbrowser(parent);
  dirbrowser.chosen = chosen;
  if (start_directory) {
    XmString dir = makeXmString(start_directory);
    XtVaSetValues(dirbrowser.box, XmNdirectory, dir, nullptr);
    XmStringFree(dir);
  }
  XtManageChild(dirbrowser.form);
}
