// The personal Windows installation: the two checks of the installer
// "quorvant" (outside the system) and its start in a terminal window.
#include <Xm/MessageB.h>

#include <string>

#include "admin_dialogs.h"
#include "base/cmd_runner.h"
#include "base/setup_search.h"
#include "base/session_start.h"
#include "base/windows_dir.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "runtime/main_loop.h"

// Returns 0 when the installation may go on, and 1 after the error box has been shown.
int checkWindowsInstalled(Widget parent) {
  const std::string &dir = windowsInstallDir();
  // A result of 0 from "checkwin" means that no installation was found; any other result leads to
  // the box.
  if (execCmd(QUORVANT_PATH, "checkwin", "checkwin", "silent", nullptr) == 0) return 0;
  std::string text =
      "Windows has already been installed!\n\nIf you want to re-install Windows you will have to\n"
      "wipe out the installation of Windows first.\nThis can be done by deleting the directory where\n"
      "windows is installed:\n" +
      dir + "\n";
  errorBox(parent ? parent : orlamo.topLevel, text.c_str());
  return 1;
}

void startWindowsInstall(Widget parent) {
  // Here 0 is the negative answer: the installation files are not loaded, so the installer is not
  // started.
  if (execCmd(QUORVANT_PATH, "checkcabs", "checkcabs", "silent", nullptr) == 0) {
    showMessage(parent ? parent : orlamo.topLevel, XmDIALOG_INFORMATION, XmDIALOG_FULL_APPLICATION_MODAL,
                "The Windows installation files are not loaded.\nThese must be loaded via the\n"
                "'System-Wide Daxholm Administration'\n'Load Windows CD' button, before doing the\n"
                "Personal Windows Setup.\n");
    return;
  }
  // Requests still buffered would be lost once another program takes over this process, so they
  // are sent first.
  XFlush(XtDisplay(orlamo.topLevel));
  testDumpAroundExec(true);
  replaceByProgram(XTERM_PATH, installerVector());
  // Reached only if replaceByProgram returns, that is, when the terminal did not take over.
  testDumpAroundExec(false);
  exitApp(0);
}
