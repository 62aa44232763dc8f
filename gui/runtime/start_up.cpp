/*
 * Takes the program from a bare command line to a realized top-level shell, filling the shared
 * orlamo record on the way for the dialogs that follow. Log and X connection are marked
 * close-on-exec as soon as each is open.
 */
#include "start_up.h"

#include <Xm/Xm.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "app_state.h"
#include "base/gui_text.h"
#include "help.h"
#include "main_loop.h"
#include "printmsg.h"
#include "vxllog.h"

namespace {

constexpr char kTextFont[] = "-*-courier-medium-r-*--14-*-m-*";
constexpr char kLabelFont[] = "-*-helvetica-medium-r-*--14-*-p-*";
constexpr char kBoldLabelFont[] = "-*-helvetica-bold-r-*--14-*-p-*";

// The programs this one starts receive only descriptors 0-2.
void keepFromChildren(int fd) {
  if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

void startProgram(int *argc, char **argv) {
  const char *display = getenv("DISPLAY");
  if (!display || !*display) printmsg("DISPLAY_NS", PM_FATAL, stderr, "%s", progName);
  use_X = 1;
  orlamo.isRoot = getuid() == 0;
  log_setup("ORLAMO_LOG", "orlamo.log", 0x1000, &logFile, &dbgEnable, nullptr, progName);
  if (logFile) keepFromChildren(fileno(logFile));
  loadGuiText();
  loadGuiSessionText();
  loadGuiDeviceText();

  // With mappedWhenManaged off, realizing the shell creates its window without putting it on the
  // screen.
  orlamo.topLevel = XtVaAppInitialize(&orlamo.app, ORLAMO_CLASS, nullptr, 0, argc, argv, nullptr,
                                      XmNmappedWhenManaged, False, nullptr);
  keepFromChildren(ConnectionNumber(XtDisplay(orlamo.topLevel)));
  orlamo.textFont = kTextFont;
  orlamo.labelFont = kLabelFont;
  orlamo.boldLabelFont = kBoldLabelFont;
  watchChildrenInMainLoop(orlamo.app);
  initHelp("orlamo", orlamo.topLevel, orlamoHelpTopics, ORLAMO_HELP_ROWS);
  // Must come before the test hook: its first dump skips an unrealized shell and would hold only
  // the header line.
  XtRealizeWidget(orlamo.topLevel);
  installTestDump(orlamo.app, orlamo.topLevel);
}
