// The windows that later parts of the program provide: the configuration
// window, the Windows CD and installation dialogs, the personal Windows setup
// and the system-wide administration. Until they are built each shows the
// error box "not available in this build", whose OK ends the program with
// status 1.
#pragma once

#include <X11/Intrinsic.h>

// The configuration window for the entry text (the configuration window's
// label); returns it, or nullptr.
Widget showMaindialog(Widget parent, const char *label);
void showLoadWinCDdialog(Widget parent);
void startWindowsInstall();
void showPersonalWindowsSetup(Widget parent);
void showSystemAdministration(Widget parent);
