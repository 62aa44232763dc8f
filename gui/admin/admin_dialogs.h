// The administration dialogs: the system-wide and the personal administration
// menus, the Windows CD loading and the personal Windows installation, the
// locale settings and the DOS image dialog.
#pragma once

#include <X11/Intrinsic.h>

// The dialog that an administration menu shows again when it closes (the
// chooser sets it when it hides itself); cleared once shown.
extern Widget waitingDialog;

// "admindialog" and "peradmdialog": built on first use and kept; later calls
// only show them. The dialog on the first call, else nullptr.
Widget showAdmindialog(Widget parent);
Widget showPeradmdialog(Widget parent);

// "loadWinCDdialog": a new dialog at every call, with the CD-ROM method chosen.
Widget showLoadWinCDdialog(Widget parent);
// 1 after telling that Windows is installed for the user already, else 0.
int checkWindowsInstalled(Widget parent);
// Returns only when the Windows installation files are not loaded (after
// telling so); otherwise the process is replaced by the installer's terminal.
void startWindowsInstall(Widget parent);

// "localedialog": a new dialog at every call; nullptr when the locale data
// cannot be loaded.
Widget showLocaledialog(Widget parent);

// "imagedialog": built on first use and kept; the parent is remembered.
Widget showImagedialog(Widget parent);
