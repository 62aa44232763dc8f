// Values of the window that several parts change: the changed flag, the
// Windows rules of the Options panel, the two hot keys and the custom size.
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/field_limits.h"
#include "binding.h"
#include "maindialog.h"

namespace {

// Stores a copy of the text; marks the configuration changed when it differs
// (a missing text counts as different).
void setKey(char **field, const char *text) {
  if (*field && text && strcmp(*field, text) == 0) return;
  char *copy = text ? strdup(text) : nullptr;
  if (text && !copy) return;
  free(*field);
  *field = copy;
  markChanged();
}

}  // namespace

void markChanged() {
  if (MaindialogContext *w = currentWindow()) w->changed = 1;
}

void showEmsRows(int flag) {
  MaindialogContext *w = currentWindow();
  bool shown = binding.dos || flag;
  for (Widget x : {w->EMSIncArrow, w->EMSDecArrow, w->EMSMemTextF, w->EMSLabelGadget}) {
    if (shown) {
      XtManageChild(x);
    } else {
      XtUnmanageChild(x);
    }
  }
}

void applyWindowsRules() {
  MaindialogContext *w = currentWindow();
  bool win31 = XmToggleButtonGetState(w->win31Button);
  bool enhanced = XmToggleButtonGetState(w->enhModeButton);
  for (Widget x : {w->pagingButton, w->win31SizeFrame, w->win31SizeLabelG}) XtSetSensitive(x, win31);
  XtSetSensitive(w->enhModeButton, win31 && binding.enhAllowed);
  showEmsRows(win31 && !enhanced);
}

const char *getShowMenuKey() { return binding.config->showmenukey; }
void setShowMenuKey(const char *text) { setKey(&binding.config->showmenukey, text); }
const char *getUnzoomKey() { return binding.config->unzoomkey; }
void setUnzoomKey(const char *text) { setKey(&binding.config->unzoomkey, text); }

void storeCustomSize(int width, int height) {
  MaindialogContext *w = currentWindow();
  XmScaleSetValue(w->widthScale, clampToRange(width, WINDOW_WIDTH_RANGE));
  XmScaleSetValue(w->heightScale, clampToRange(height, WINDOW_HEIGHT_RANGE));
  XmToggleButtonSetState(w->windowSizeAutoButton, False, False);
  XmToggleButtonSetState(w->windowSizeCustomButton, True, False);
  XtSetSensitive(w->widthScale, True);
  XtSetSensitive(w->heightScale, True);
  markChanged();
}
