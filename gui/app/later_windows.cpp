/*
 * Answers four different requests with one error box, using the top-level window when the caller
 * gives no parent.
 */
#include "later_windows.h"

#include <Xm/MessageB.h>

#include "runtime/app_state.h"
#include "base/gui_text.h"
#include "dialogs/standard_dialogs.h"

namespace {

void notAvailable(Widget parent) {
  // Has to be set before the box appears, since its OK ends the program.
  orlamo.fatalExit = 1;
  showMessage(parent ? parent : orlamo.topLevel, XmDIALOG_ERROR, XmDIALOG_FULL_APPLICATION_MODAL,
              fetchGuiText("GUI_NOT_IN_BUILD", "This choice is not available in this build."));
}

}  // namespace

void showLoadWinCDdialog(Widget parent) { notAvailable(parent); }

void startWindowsInstall() { notAvailable(nullptr); }

void showPersonalWindowsSetup(Widget parent) { notAvailable(parent); }

void showSystemAdministration(Widget parent) { notAvailable(parent); }
