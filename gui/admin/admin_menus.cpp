// The administration menus "admindialog" (the system-wide tasks) and
// "peradmdialog" (the personal Windows installation).
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>

#include <cstdint>

#include "admin_dialogs.h"
#include "base/gui_text.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/help.h"
#include "dialogs/standard_dialogs.h"
#include "dialogs/startup_dialogs.h"
#include "session/window_parts.h"
#include "tokens/tokendialog.h"

// Builds two menus from one template message box and keeps each in a static record, so a filled
// box pointer means the menu exists. The system-wide buttons open other dialogs above admin.box;
// the personal button checks for an installed Windows and then tries to start the installer.
// Closing a menu unmanages its box and then brings back the dialog named in waitingDialog, if
// there is one. The show functions build, manage and then fix the minimum size, in that order,
// since the size is settled by managing.
Widget waitingDialog = nullptr;

namespace {

constexpr int kAdminHelp = 13;
constexpr int kPersonalHelp = 34;

// One static instance is enough because the menu is built once; the callbacks reach it directly
// and need no client data.
struct AdminMenu {
  Widget shell, box, rowColumn1, devices, startup, locale, installDOS, createImage;
};
AdminMenu admin = {};

struct PersonalMenu {
  Widget shell, box, rowColumn1, instwinButton;
};
PersonalMenu personal = {};

// Clearing the pointer makes the return a one-time step: closing a menu again later shows nothing
// unless a new dialog has been put there.
void showWaiting() {
  if (!waitingDialog) return;
  XtManageChild(waitingDialog);
  waitingDialog = nullptr;
}

// A null callback is allowed and gives a button that does nothing when pressed.
Widget menuButton(Widget row, const char *name, const char *label, XtCallbackProc pressed) {
  Widget b = makeButton(row, name, label);
  if (pressed) XtAddCallback(b, XmNactivateCallback, pressed, nullptr);
  return b;
}

// A template message box with Close and Help in its dialog shell, and its row column.
Widget menuBox(Widget shell, const char *name, const char *title, int help_topic, Widget *row) {
  // Motif copies compound strings when they are set as resources, so these three are freed as soon
  // as the box exists.
  XmString t = makeXmString(title), close = makeXmString(guiText.GUI_CLOSE), help = makeXmString(guiText.GUI_HELP);
  // A template box creates just the buttons it is given labels for, here OK (shown as Close) and
  // Help, with no Cancel. With XmNautoUnmanage off, pressing Close does not take the box down by
  // itself, so the OK callback must do it.
  Widget box = XtVaCreateWidget(name, xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                                XmNdialogTitle, t, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL,
                                XmNokLabelString, close, XmNhelpLabelString, help, XmNautoUnmanage, False,
                                XmNbuttonFontList, getFontList(orlamo.labelFont), nullptr);
  setDialogFonts(box);
  XmStringFree(t);
  XmStringFree(close);
  XmStringFree(help);
  // The client data is the topic number itself, cast to a pointer, not an address; nothing has to
  // be kept alive or freed for it.
  XtAddCallback(box, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{help_topic}));
  *row = XtVaCreateManagedWidget("rowColumn1", xmRowColumnWidgetClass, box, nullptr);
  return box;
}

// The shell may not shrink below the dialog's first size.
void fixMinimumSize(Widget shell, Widget box) {
  // These must be of type Dimension, because XtVaGetValues writes a value of the resource's own
  // size through the pointer.
  Dimension width = 0, height = 0;
  XtVaGetValues(box, XmNwidth, &width, XmNheight, &height, nullptr);
  XtVaSetValues(shell, XmNminWidth, width, XmNminHeight, height, nullptr);
}

void adminClose(Widget, XtPointer, XtPointer) {
  XtUnmanageChild(admin.box);
  showWaiting();
}

void openDevices(Widget, XtPointer, XtPointer) { showTokendialog(admin.box, 0, nullptr, nullptr, nullptr, nullptr); }

void openStartup(Widget, XtPointer, XtPointer) { showStartupdialog(admin.box); }

void openLocale(Widget, XtPointer, XtPointer) { showLocaledialog(admin.box); }

void openInstallDos(Widget, XtPointer, XtPointer) { showLoadWinCDdialog(admin.box); }

void openCreateImage(Widget, XtPointer, XtPointer) {
  // The right is checked at the press, not when the menu is built, so the button stays active and
  // other users get a message as the answer.
  if (orlamo.isRoot)
    showImagedialog(admin.box);
  else
    errorBox(admin.box, guiText.GUI_NOT_ROOT_MSG);
}

void buildAdmin(Widget parent) {
  admin.shell = makeDialogShell(parent, "admindialog");
  admin.box = menuBox(admin.shell, "admindialog", guiText.GUI_SYSCONFIG_TITLE, kAdminHelp, &admin.rowColumn1);
  XtAddCallback(admin.box, XmNokCallback, adminClose, nullptr);
  admin.devices = menuButton(admin.rowColumn1, "devices", guiText.GUI_SYSCONFIG_DEVICE, openDevices);
  admin.startup = menuButton(admin.rowColumn1, "startup", guiText.GUI_SYSCONFIG_STARTUP, openStartup);
  admin.locale = menuButton(admin.rowColumn1, "locale", guiText.GUI_SYSCONFIG_LOCALE, openLocale);
  admin.installDOS = menuButton(admin.rowColumn1, "installDOS", guiText.GUI_SYSCONFIG_DOS, openInstallDos);
  admin.createImage = menuButton(admin.rowColumn1, "createImage", guiText.GUI_SYSCONFIG_IMAGE, openCreateImage);
}

void personalClose(Widget, XtPointer, XtPointer) {
  XtSetSensitive(personal.instwinButton, True);
  XtUnmanageChild(personal.box);
  showWaiting();
}

void installWindows(Widget, XtPointer, XtPointer) {
  // A nonzero result means the user has been told already, so the menu simply stays up.
  if (checkWindowsInstalled(personal.box)) return;
  XtUnmanageChild(personal.box);
  startWindowsInstall(personal.box);
  // The installation files are not loaded: the information box is shown; its
  // OK leaves the program without a window, so the menu comes back.
  XtManageChild(personal.box);
}

void buildPersonal(Widget parent) {
  personal.shell = makeDialogShell(parent, "peradmdialog");
  personal.box = menuBox(personal.shell, "peradmdialog", guiText.GUI_PERCONFIG_TITLE, kPersonalHelp,
                         &personal.rowColumn1);
  XtAddCallback(personal.box, XmNokCallback, personalClose, nullptr);
  personal.instwinButton =
      menuButton(personal.rowColumn1, "instwin_button", guiText.GUI_INSTALL_PERS_WIN_LABEL, installWindows);
}

}  // namespace

Widget showAdmindialog(Widget parent) {
  // On a repeated call the parent argument has no effect: the shell stays under the parent of the
  // first call.
  if (admin.box) {
    XtManageChild(admin.box);
    return nullptr;
  }
  buildAdmin(parent ? parent : orlamo.topLevel);
  XtManageChild(admin.box);
  fixMinimumSize(admin.shell, admin.box);
  return admin.box;
}

Widget showPeradmdialog(Widget parent) {
  // Stays null when the menu existed before, which both skips the minimum size step and tells the
  // caller that nothing was built.
  Widget first = nullptr;
  if (!personal.box) {
    buildPersonal(parent ? parent : orlamo.topLevel);
    first = personal.box;
  }
  XtSetSensitive(personal.instwinButton, True);
  XtManageChild(personal.box);
  if (first) fixMinimumSize(personal.shell, personal.box);
  return first;
}
