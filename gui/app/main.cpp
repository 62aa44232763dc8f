// orlamo: the X configuration program of the system.
//
//   orlamo [toolkit options] [-a dos|win | -d | -w | configuration name]
#include <Xm/Xm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/app_state.h"
#include "chooser.h"
#include "admin/admin_dialogs.h"
#include "session/maindialog.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/start_up.h"
#include "vxllog.h"

const char *progName = "orlamo";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

// The message printer's hooks: nothing to undo in this program.
void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

void installYes() {
  if (orlamo.installChoice == 1) {
    showLoadWinCDdialog(orlamo.topLevel);
  } else {
    startWindowsInstall(orlamo.topLevel);
    orlamo.fatalExit = 1;  // not installed: the information box's OK ends the program
  }
}

void installNo() { exitApp(0); }

void askInstall(int choice, const char *first, const char *second) {
  orlamo.installChoice = choice;
  std::string text = std::string(first) + second;
  showQuestion(orlamo.topLevel, text.c_str(), installYes, installNo);
}

[[noreturn]] void usage() {
  fprintf(stderr, "usage: %s [-a dos|win | -d | -w | configuration]\n", progName);
  exitApp(1);
}

// The first window, from what remains after the toolkit's options.
void firstWindow(int argc, char **argv) {
  opterr = 0;
  int option = getopt(argc, argv, "+dwa:");
  switch (option) {
    case -1:
      if (optind < argc) {
        std::string label = std::string(PERSONAL_CONFIG_PREFIX) + argv[optind];
        if (!showMaindialog(orlamo.topLevel, label.c_str())) orlamo.fatalExit = 1;
      } else if (!showConfig(orlamo.topLevel)) {
        orlamo.fatalExit = 1;
      }
      return;
    case 'd':
      showLoadWinCDdialog(orlamo.topLevel);
      return;
    case 'w':
      startWindowsInstall(orlamo.topLevel);
      orlamo.fatalExit = 1;
      return;
    case 'a':
      if (strcmp(optarg, "dos") == 0) {
        askInstall(1, "Windows/DOS is not loaded.\n", "Do you want to load it now?");
      } else if (strcmp(optarg, "win") == 0) {
        askInstall(2, "Windows is not installed.\n", "Do you want to install it now?");
      } else {
        exitApp(1);
      }
      return;
    default:
      usage();
  }
}

}  // namespace

int main(int argc, char **argv) {
  progName = argv[0];
  startProgram(&argc, argv);
  firstWindow(argc, argv);
  XtAppMainLoop(orlamo.app);
  return 0;
}
