/*
 * Ties the command runner to the Xt main loop: readable data on its descriptor makes childEvent
 * reap children.
 */
#include "main_loop.h"

#include "app_state.h"
#include "base/cmd_runner.h"
#include "error_boxes.h"

namespace {

void childEvent(XtPointer, int *, XtInputId *) { reapChildren(); }

void forkFailed(const char *text) { errnoBox(orlamo.topLevel, text); }

}  // namespace

void watchChildrenInMainLoop(XtAppContext app) {
  initCmdRunner();
  runnerErrnoBox = forkFailed;
  // With a negative descriptor nothing is registered.
  if (childEventFd() >= 0)
    XtAppAddInput(app, childEventFd(), reinterpret_cast<XtPointer>(XtInputReadMask), childEvent, nullptr);
}
