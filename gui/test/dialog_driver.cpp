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
//
// --fatal sets the fatal-exit flag: the message box's OK ends with status 1.
// It runs with the program's start-up (texts, toolkit, fonts, test hook).
#include <Xm/MessageB.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/app_state.h"
#include "runtime/field_pickers.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/start_up.h"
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
  } else {
    fprintf(stderr, "usage: dialog_driver [--fatal] message|question|saveas|browser|dirbrowser|confirm_quit|"
                    "mountcd ...\n");
    return 2;
  }
  XtAppMainLoop(orlamo.app);
  return 0;
}
