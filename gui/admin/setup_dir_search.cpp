// The search for the Windows setup directory on a CD: mounting it on a fresh
// private directory, the search script "sembrol.sh" (outside the system) in
// the background, and its output in the subdirectory menu.
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

#include <string>
#include <vector>

#include "base/cmd_runner.h"
#include "base/spawn.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/field_pickers.h"
#include "runtime/widget_helpers.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "wincd_dialog.h"

namespace {

// Runs the setup directory search in two halves. searchSetupDir shows a busy box, makes the search
// files, mounts the CD and starts the script; setupDirSearchDone runs when the script has ended,
// undoes those steps and acts on the directories found. Both halves share the LoadWinCDdialog
// record, which must stay alive until the second has run. One directory starts the loader at once,
// several are offered in the menu, and none brings a message.
constexpr const char kMountFailed[] = "Could not mount CDROM device - Make sure CD is in drive";
constexpr const char kUnmountFailed[] = "Could not unmount CDROM device";
constexpr const char kNoSetupDirectory[] = "Can't find setup directory.";

void showBusy(LoadWinCDdialog *d) {
  XmString title = makeXmString("Directory search"),
           text = makeXmString("Searching for installation subdirectory...Please wait.");
  Arg args[3];
  int n = 0;
  XtSetArg(args[n], XmNdialogTitle, title), ++n;
  XtSetArg(args[n], XmNmessageString, text), ++n;
  XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL), ++n;
  d->busy = XmCreateWorkingDialog(d->dialog, const_cast<char *>("busy"), args, n);
  XmStringFree(title);
  XmStringFree(text);
  // Without buttons the box offers no way to dismiss it; removeBusy takes it down when the search
  // ends or fails to start.
  for (unsigned char child : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON, XmDIALOG_SEPARATOR})
    XtUnmanageChild(XmMessageBoxGetChild(d->busy, child));
  XtManageChild(d->busy);
}

void removeBusy(LoadWinCDdialog *d) {
  if (!d->busy) return;
  // XmCreateWorkingDialog puts the box in a dialog shell of its own, so the parent is destroyed to
  // remove both.
  XtDestroyWidget(XtParent(d->busy));
  d->busy = nullptr;
}

void info(LoadWinCDdialog *d, const char *text) {
  showMessage(d->dialog, XmDIALOG_INFORMATION, XmDIALOG_FULL_APPLICATION_MODAL, text);
}

// The subdirectory pulldown with the search entry and the directories; the
// first directory becomes the chosen entry.
void fillSubdirectories(LoadWinCDdialog *d, const std::vector<std::string> &directories) {
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(d->setupPathPane, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  // The child array belongs to the pane and can change as children are destroyed, so the loop
  // works on a copy.
  std::vector<Widget> old(children, children + count);
  for (Widget w : old)
    if (w != d->setupPathAutoSearch) XtDestroyWidget(w);
  for (size_t i = 0; i < directories.size(); ++i) {
    XmString s = makeXmString(directories[i].c_str());
    Widget b = XtVaCreateManagedWidget(directories[i].c_str(), xmPushButtonWidgetClass, d->setupPathPane,
                                       XmNlabelString, s, XmNuserData, 0, nullptr);
    XmStringFree(s);
    saveContext(b, d);
    if (i == 0) setMenuHistory(d->setupPathMenu, b);
  }
  // With no directories left, the menu must not go on pointing at an entry that was just
  // destroyed.
  if (directories.empty()) setMenuHistory(d->setupPathMenu, d->setupPathAutoSearch);
}

void setupDirSearchDone(void *data) {
  auto *d = static_cast<LoadWinCDdialog *>(data);
  removeBusy(d);
  unmountCD(d->dialog, d->device.c_str(), d->files.mountDirectory.c_str(), kUnmountFailed);
  std::vector<std::string> directories;
  // The output has to be read before removeSearchFiles clears the files away.
  bool read = readSearchOutput(d->files.outputFile.c_str(), &directories, nullptr);
  removeSearchFiles(&d->files);
  if (!read) {
    info(d, "Internal error:\nThe search for the installation directory\nfailed in an unexpected way.");
    XtSetSensitive(d->dialog, True);
    return;
  }
  fillSubdirectories(d, directories);
  d->severalFound = directories.size() > 1;
  // With a single result there is nothing to choose: "subdir" and the directory are added to the
  // loader's arguments and the dialog is not made sensitive here, unlike in the other outcomes.
  if (directories.size() == 1) {
    d->args.insert(d->args.end(), {"subdir", directories[0]});
    XtUnmanageChild(d->setupPathForm);
    startLoader(d);
    return;
  }
  if (d->severalFound)
    XtManageChild(d->setupPathForm);
  else {
    XtUnmanageChild(d->setupPathForm);
    info(d, kNoSetupDirectory);
  }
  XtSetSensitive(d->dialog, True);
}

}  // namespace

// True means that the script is running and the result will come through setupDirSearchDone. On
// false the steps taken so far have been undone and the callback will not run.
bool searchSetupDir(LoadWinCDdialog *d) {
  showBusy(d);
  // Reading the configuration makes the user's configuration directory.
  if (VexalConfig *c = VexalConfigRead(nullptr, "dos")) VexalConfigFree(c);
  const char *config_dir = VexalGet_My_ConfigDir();
  if (!config_dir || !*config_dir || !makeSearchFiles(getVARVEXAL(), config_dir, &d->files)) {
    removeBusy(d);
    errnoBox(d->dialog, kNoSetupDirectory);
    return false;
  }
  // When the mount fails there is nothing to unmount, so just the files and the busy box are
  // removed.
  if (!mountCD(d->dialog, d->device.c_str(), d->files.mountDirectory.c_str(), kMountFailed)) {
    removeSearchFiles(&d->files);
    removeBusy(d);
    return false;
  }
  // The script gets the mount directory to search and the file for its results, the same file that
  // setupDirSearchDone reads.
  std::vector<std::string> args = {searchScriptPath(), d->files.mountDirectory, d->files.outputFile};
  std::vector<char *> argv = spawnVector(args);
  if (execCmdP(args[0].c_str(), argv.data(), 0, setupDirSearchDone, d) >= 0) return true;
  // The script did not start, so its callback cannot clean up; the steps are undone here in
  // reverse order.
  unmountCD(d->dialog, d->device.c_str(), d->files.mountDirectory.c_str(), kUnmountFailed);
  removeSearchFiles(&d->files);
  removeBusy(d);
  errorBox(d->dialog, kNoSetupDirectory);
  return false;
}
