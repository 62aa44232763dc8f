// Test driver of the standard dialogs (not installed): opens one dialog with
// the given arguments and prints each callback it receives on standard output,
// one line each, so the dialogs are tested before the windows that use them.
//
//   dialog_driver [--fatal] message TEXT...     the texts queued in order
//   dialog_driver question TEXT                 prints "yes" or "no"
//   dialog_driver saveas                        prints "save NAME"
//   dialog_driver browser [START [PRESET]]      prints "chosen PATH" or "cancelled"
//   dialog_driver dirbrowser [START]            prints "chosen PATH"
//   dialog_driver confirm_quit
//   dialog_driver mountcd DEVICE DIR [MESSAGE]  prints "mounted 1" or "mounted 0"
//   dialog_driver startupdialog [CONFIG]        the startup files dialog
//   dialog_driver editstartup CONFIG KIND [PATH...]  the edit sequence of the kind
//                                               (kind 5: one after the other for each path)
//   dialog_driver canedit CONFIG                prints "canedit KIND 0|1" for kinds 1-5
//   dialog_driver partdialog PATH [modify]      prints "volume done" after OK
//   dialog_driver vdiskdialog                   the virtual disk dialog
//   dialog_driver busy_admin                    the administration menu while a
//                                               background command (sleep 60) runs
//
// CONFIG names a configuration of the user ("-" none) whose personal drive the
// startup files of kinds 2 and 4 lie on.
//
// --fatal sets the fatal-exit flag: the message box's OK ends with status 1.
// It runs with the program's start-up (texts, toolkit, fonts, test hook).
#include <Xm/MessageB.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin_dialogs.h"
#include "base/cmd_runner.h"
#include "runtime/app_state.h"
#include "base/edited_config.h"
#include "dialogs/standard_dialogs.h"
#include "dialogs/startup_dialogs.h"
#include "dialogs/volume_dialogs.h"
#include "runtime/field_pickers.h"
#include "runtime/start_up.h"
#include "vexalconfig.h"
#include "vxllog.h"

const char *progName = "dialog_driver";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

void say(const std::string &line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

void chosen(const char *path) { say(std::string("chosen ") + path); }
void cancelled() { say("cancelled"); }
void yes() { say("yes"); }
void no() { say("no"); }
void save(const char *name) { say(std::string("save ") + name); }

const char *arg(int argc, char **argv, int i) { return i < argc ? argv[i] : nullptr; }

void volumeDone() { say("volume done"); }

// The configuration whose personal drive the startup files use; 0 when it cannot be read.
int useConfig(const char *name) {
  if (!name || strcmp(name, "-") == 0) return 1;
  VexalConfig *config = VexalConfigRead(nullptr, name);
  if (!config) return 0;
  setEditedConfig(config);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  startProgram(&argc, argv);
  int first = 1;
  if (argc > first && strcmp(argv[first], "--fatal") == 0) {
    orlamo.fatalExit = 1;
    ++first;
  }
  std::string dialog = argc > first ? argv[first] : "";
  Widget top = orlamo.topLevel;
  if (dialog == "message") {
    for (int i = first + 1; i < argc; ++i)
      showMessage(top, XmDIALOG_INFORMATION, XmDIALOG_FULL_APPLICATION_MODAL, argv[i]);
  } else if (dialog == "question") {
    showQuestion(top, arg(argc, argv, first + 1) ? argv[first + 1] : "", yes, no);
  } else if (dialog == "saveas") {
    saveasSave = save;
    showSaveas(top);
  } else if (dialog == "browser") {
    showBrowser(top, chosen, cancelled, arg(argc, argv, first + 1), arg(argc, argv, first + 2));
  } else if (dialog == "dirbrowser") {
    showDirbrowser(top, chosen, arg(argc, argv, first + 1));
  } else if (dialog == "confirm_quit") {
    showConfirmQuit(top);
  } else if (dialog == "mountcd" && argc > first + 2) {
    int mounted = mountCD(top, argv[first + 1], argv[first + 2], arg(argc, argv, first + 3));
    say("mounted " + std::to_string(mounted));
  } else if (dialog == "startupdialog" && useConfig(arg(argc, argv, first + 1))) {
    showStartupdialog(top);
  } else if (dialog == "editstartup" && argc > first + 2 && useConfig(argv[first + 1])) {
    int kind = atoi(argv[first + 2]);
    editStartup(top, kind, arg(argc, argv, first + 3));
    for (int i = first + 4; kind == 5 && i < argc; ++i) editStartup(top, kind, argv[i]);
  } else if (dialog == "canedit" && argc > first + 1 && useConfig(argv[first + 1])) {
    for (int kind = 1; kind <= 5; ++kind)
      say("canedit " + std::to_string(kind) + " " + std::to_string(canEditSystemFile(kind)));
    VexalConfigFree(editedConfig());
    setEditedConfig(nullptr);
    return 0;
  } else if (dialog == "partdialog" && argc > first + 1) {
    const char *mode = arg(argc, argv, first + 2);
    showPartdialog(top, argv[first + 1], mode && strcmp(mode, "modify") == 0, volumeDone);
  } else if (dialog == "vdiskdialog") {
    showVdiskdialog(top);
  } else if (dialog == "busy_admin") {
    char *sleeper[] = {const_cast<char *>("sleep"), const_cast<char *>("60"), nullptr};
    say("background " + std::to_string(execCmdP("/bin/sleep", sleeper, 0, nullptr, nullptr)));
    showAdmindialog(top);
  } else {
    fprintf(stderr, "usage: dialog_driver [--fatal] message|question|saveas|browser|dirbrowser|confirm_quit|"
                    "mountcd|startupdialog|editstartup|canedit|partdialog|vdiskdialog|busy_admin ...\n");
    return 2;
  }
  XtAppMainLoop(orlamo.app);
  return 0;
}
