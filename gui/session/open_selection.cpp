// Opening what the chooser selected, and showing the loaded window.
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "admin/admin_dialogs.h"
#include "base/gui_text.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "vexalconfig.h"

namespace {

void windowClosed(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (scope.window()) cancelConfig();
}

// The bottom row centred on its positions; the equal panel buttons.
void sizeButtons(MaindialogContext *w) {
  equalWidths(2, w->devicesButton, w->optionsButton);
  equalWidths(5, w->saveButton, w->saveAsButton, w->startButton, w->maindialogCancelButton,
              w->maindialogHelpButton);
  for (Widget b : {w->maindialogCancelButton, w->startButton, w->saveAsButton}) {
    Dimension width = 0;
    XtVaGetValues(b, XmNwidth, &width, nullptr);
    XtVaSetValues(b, XmNleftOffset, -static_cast<int>(width / 2), nullptr);
  }
}

// The status label keeps the size of its longest text.
void fixStatusLabelSize(Widget label) {
  Dimension width = 0, height = 0, margin_width = 0, margin_height = 0;
  XtVaGetValues(label, XmNwidth, &width, XmNheight, &height, XmNmarginWidth, &margin_width, XmNmarginHeight,
                &margin_height, nullptr);
  XtVaSetValues(label, XmNwidth, width + 2 * margin_width, XmNheight, height + 2 * margin_height,
                XmNrecomputeSize, False, nullptr);
  setLabelText(label, "");
}

void showWindow(MaindialogContext *w) {
  setLabelText(w->sessionLabel, w->label);
  sizeButtons(w);
  w->currentPanel = w->optionsForm;
  w->currentPanelButton = w->optionsButton;
  swapColors(w->optionsButton);
  fixStatusLabelSize(w->devicesStatusLabel);
  if (!putConfig()) {
    orlamo.fatalExit = 1;
    return;
  }
  XtManageChild(w->maindialog);
  if (cfgReadStatus != 0)
    showMessage(w->maindialog, XmDIALOG_WARNING, XmDIALOG_FULL_APPLICATION_MODAL, guiText.GUI_CONFIG_DATA_ERROR);
  XtVaSetValues(w->shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
  Atom close = XmInternAtom(XtDisplay(w->shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
  XmAddWMProtocolCallback(w->shell, close, windowClosed, nullptr);
  for (Widget panel : {w->devicesForm, w->drivesForm, w->displayForm}) XtUnmanageChild(panel);
  w->changed = 0;
}

}  // namespace

void openSelection(Widget parent, MaindialogContext *w) {
  size_t prefix = strlen(PERSONAL_CONFIG_PREFIX);
  if (strncmp(w->label, PERSONAL_CONFIG_PREFIX, prefix) != 0) {
    if (strcmp(w->label, PERSONAL_WINDOWS_ENTRY) == 0)
      showPeradmdialog(parent);
    else
      showAdmindialog(parent);
    return;
  }
  memmove(w->label, w->label + prefix, strlen(w->label + prefix) + 1);
  if (parent) {
    showWindow(w);
    return;
  }
  // A name beginning with '-' would be read as an option by the new run. The
  // chooser shows itself again when the program could not run anew.
  if (w->label[0] == '\0' || w->label[0] == '-') {
    cfgErrorBox(orlamo.topLevel, CFG_BAD_NAME);
    return;
  }
  XFlush(XtDisplay(orlamo.topLevel));
  reexecProgram(w->label);
}
