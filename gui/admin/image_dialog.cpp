// "imagedialog": starts the DOS image maker "ilvarek" (outside the system) in
// a terminal window; its parent stays insensitive while the window runs.
#include <Xm/MessageB.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "admin_dialogs.h"
#include "base/cmd_runner.h"
#include "base/gui_text.h"
#include "base/setup_search.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/help.h"
#include "dialogs/standard_dialogs.h"

namespace {

// Keeps a single dialog whose Create button runs the image maker in a terminal through execCmdP.
// The parent is made insensitive before the start and sensitive again by the end callback, or at
// once when the start fails. Both paths use the shared imageParent, which is set at each showing.
constexpr int kImageHelp = 18;

Widget box = nullptr;
Widget imageParent = nullptr;

void imageMakerEnded(void *) { XtSetSensitive(imageParent, True); }

void create(Widget, XtPointer, XtPointer) {
  XtSetSensitive(imageParent, False);
  char *argv[] = {const_cast<char *>("ilvarek"), const_cast<char *>("-e"), const_cast<char *>("/usr/bin/ilvarek"),
                  nullptr};
  // Cleared first so that a failure that sets no errno can be told apart; it is then reported as
  // EBUSY instead of a stale error.
  errno = 0;
  if (execCmdP(XTERM_PATH, argv, 0, imageMakerEnded, nullptr) < 0) {
    int failure = errno ? errno : EBUSY;
    XtSetSensitive(imageParent, True);
    errorBox(imageParent, strerror(failure));
  }
}

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "imagedialog");
  XmString title = makeXmString(guiText.GUI_CREATE_IMAGE_TITLE), ok = makeXmString(guiText.GUI_CREATE_LABEL),
           cancel = makeXmString(guiText.GUI_CANCEL), help = makeXmString(guiText.GUI_HELP);
  box = XtVaCreateWidget("imagedialog", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                         XmNdialogTitle, title, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNokLabelString,
                         ok, XmNcancelLabelString, cancel, XmNhelpLabelString, help, XmNbuttonFontList,
                         getFontList(orlamo.labelFont), nullptr);
  for (XmString s : {title, ok, cancel, help}) XmStringFree(s);
  setDialogFonts(box);
  XtAddCallback(box, XmNokCallback, create, nullptr);
  XtAddCallback(box, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kImageHelp}));
}

}  // namespace

Widget showImagedialog(Widget parent) {
  // Updated even when the box exists, so insensitivity and error boxes apply to the latest caller,
  // although the shell stays under the first parent.
  imageParent = parent ? parent : orlamo.topLevel;
  if (!box) build(imageParent);
  XtManageChild(box);
  return box;
}
