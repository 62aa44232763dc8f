// The windows that later parts of the program provide: the Windows CD and
// installation dialogs, the personal Windows setup and the system-wide
// administration. Until they are built each shows the error box "not available in this build", whose OK ends the program with
// status 1.
#pragma once

#include <X11/Intrinsic.h>

void showLoadWinCDdialog(Widget parent);
void startWindowsInstall();
void showPersonalWindowsSetup(Widget parent);
void showSystemAdministration(Widget parent);
