/*
 * Turns error texts and codes into modal error boxes: the other functions build or fetch a text
 * and pass it to errorBox, which calls showMessage.
 */
#include "error_boxes.h"

#include <Xm/MessageB.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "base/cmd_runner.h"
#include "base/gui_text.h"
#include "dialogs/standard_dialogs.h"
#include "vexalconfig.h"

void errorBox(Widget parent, const char *text) {
  showMessage(parent, XmDIALOG_ERROR, XmDIALOG_FULL_APPLICATION_MODAL, text);
}

void errnoBox(Widget parent, const char *text) {
  char box[256];
  // Cuts the message to 255 characters.
  snprintf(box, sizeof box, "%s: %s\n", text, strerror(errno));
  errorBox(parent, box);
}

void cfgErrorBox(Widget parent, int code) { errorBox(parent, VexalConfigErrorText(code)); }

void exitStatusBox(Widget parent, const char *text) {
  char box[256];
  // The caller must have stored the status in lastExitStatus.
  snprintf(box, sizeof box, "%s: %d\n", text, lastExitStatus);
  errorBox(parent, box);
}

void helpErrorBox(int flag) {
  errorBox(orlamo.topLevel, flag ? guiText.VISPANE_NOHELP_ERROR_MSG : guiText.VISPANE_NOHELP_MSG);
}
