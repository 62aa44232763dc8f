// The window's actions: the conflict check, Save, Save As, Start and Cancel.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/device_conflicts.h"
#include "base/gui_text.h"
#include "base/session_start.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "kmf.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "vexaldiag.h"

namespace {

// The %1 marks where the list of devices belongs. conflictBoxText gets this wording, or the text
// fetched under GUI_CONFLICT_MSG, together with that list.
constexpr char kConflictText[] =
    "There are hardware conflicts among the following devices:\n%1.\nTo resolve the conflicts deselect one or "
    "more of these items\nin the \"Devices\" area.  If you want to use these devices\ntogether you will have to "
    "reconfigure one or more of them\nto avoid a hardware conflict.";

Widget windowWidget() { return currentWindow()->maindialog; }

void writeError(const char *reason) {
  // The 256 bytes beyond the template size leave room for the reason put into it.
  char text[GUI_TEMPLATE_SIZE + 256];
  kmf_format_string(text, sizeof text, guiText.GUI_WRITE_CONFIG_ERROR, "%s", reason);
  errorBox(windowWidget(), text);
}

// The record read back for Save and Start; false after an error box.
bool readBack(const char *failure_text) {
  // checkConflicts has shown its own box by now, so this path returns without a second one.
  if (!checkConflicts()) return false;
  if (getConfig()) return true;
  if (failure_text) {
    errorBox(windowWidget(), failure_text);
  } else {
    writeError(guiText.GUI_MEMORY_ERROR);
  }
  return false;
}

}  // namespace

int checkConflicts() {
  // Pairs each chosen device's name with its record, both taken at the same index of the custom
  // table. An empty conflict list means no conflict and gives 1. Otherwise the box is shown and
  // the result is 0.
  std::vector<ChosenDevice> chosen;
  for (int i : chosenDevices()) chosen.push_back({binding.custom.names[i], binding.custom.records[i]});
  std::string list = conflictList(chosen);
  if (list.empty()) return 1;
  std::string text = conflictBoxText(fetchGuiText("GUI_CONFLICT_MSG", kConflictText), list);
  errorBox(windowWidget(), text.c_str());
  return 0;
}

void saveConfig(const char *name) {
  if (!readBack(nullptr)) return;
  int r = VexalConfigWrite(name, binding.config, 1);
  if (r != 0) {
    writeError(VexalConfigErrorText(r));
    return;
  }
  // Reached only after a successful write. The program starts afresh, and exitApp ends this run
  // should reexecProgram return.
  reexecProgram(nullptr);
  exitApp(0);
}

void saveConfigAs(const char *name) {
  // The chooser could never open such a configuration: the new run of the
  // program would take its name for an option.
  if (name && name[0] == '-') {
    writeError(VexalConfigErrorText(CFG_BAD_NAME));
    return;
  }
  saveConfig(name);
}

void startSession() {
  if (!readBack(guiText.GUI_CANT_START)) return;
  // The name is derived from the process id. The file has to outlive this function when the start
  // succeeds, so it is deleted only on the failure path below.
  std::string name = tempConfigName(getpid());
  int r = VexalConfigWrite(name.c_str(), binding.config, 0);
  if (r != 0) {
    VEXAL_DIAG_ERROR("VexalConfigWrite returned %d\n", r);
    errorBox(windowWidget(), guiText.GUI_CANT_START);
    return;
  }
  // Requests still waiting in Xlib's output buffer would be lost once another program replaces
  // this process, so they are sent first.
  XFlush(XtDisplay(windowWidget()));
  int failure = replaceByDos(dosArguments(binding.config->session == CFG_SESSION_DOS, name));
  VexalConfigDelete(name.c_str());
  // The failure code was kept as a return value, because deleting the file may change errno in
  // between.
  errno = failure;
  std::string text = std::string(guiText.GUI_CANT_START) + ": " + strerror(failure);
  errorBox(windowWidget(), text.c_str());
}

void cancelConfig() {
  MaindialogContext *w = currentWindow();
  if (!w->changed) {
    reexecProgram(nullptr);
    exitApp(0);
  }
  // XtWindow gives a usable window only for a realized shell, hence the test before raising it.
  if (XtIsRealized(w->shell)) XMapRaised(XtDisplay(w->shell), XtWindow(w->shell));
  showConfirmQuit(w->maindialog);
}
