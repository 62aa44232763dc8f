// Reading the window back into the configuration record.
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/field_limits.h"
#include "binding.h"
#include "maindialog.h"
#include "runtime/widget_helpers.h"
#include "vexaldiag.h"
#include "vxllog.h"

namespace {

// Copies the state of the window's widgets into the current configuration: devices first, then
// memory, startup files, display, session settings and the command. getConfig returns 1 when all
// of it was read and 0 at the first failure, in which case the fields read before it already hold
// new values. Strings go through setField, and option menus are read by comparing the chosen entry
// with the entry widgets in the window's record.
bool isSet(Widget toggle) { return XmToggleButtonGetState(toggle); }

// Replaces a string field; an empty value leaves none. false when out of memory.
bool setField(char **field, const std::string &value) {
  // The copy is made before the old string is freed, so a failed allocation leaves the field as it
  // was.
  char *copy = nullptr;
  if (!value.empty() && !(copy = strdup(value.c_str()))) return false;
  free(*field);
  *field = copy;
  return true;
}

std::string fieldText(Widget field) {
  char *text = XmTextGetString(field);
  std::string value = text ? text : "";
  XtFree(text);
  return value;
}

// Text without leading digits gives 0 and trailing text is ignored, so 30s is read as 30. No range
// is applied here.
int fieldNumber(Widget field) { return static_cast<int>(strtol(fieldText(field).c_str(), nullptr, 10)); }

// Returns the entry last chosen in the menu, which the caller compares with the widgets saved when
// the menu was built.
Widget menuChoice(Widget option_menu) {
  Widget current = nullptr;
  XtVaGetValues(option_menu, XmNmenuHistory, &current, nullptr);
  return current;
}

// Returns false in every case, so a caller can log and fail in one statement; getConfig turns it
// into 0.
bool outOfMemory() {
  if (logFile && dbgEnable) debug_printf("getConfig: out of memory\n");
  return false;
}

bool readDevices(MaindialogContext *w, VexalConfig *c) {
  std::string name;
  if (!chosenToken(w->com[0], binding.com1, "names", &name) || !setField(&c->com1, name)) return false;
  if (!chosenToken(w->com[1], binding.com2, "names", &name) || !setField(&c->com2, name)) return false;
  char **lpt[] = {&c->lpt1, &c->lpt2, &c->lpt3};
  int32_t *timeouts[] = {&c->lpt1timeout, &c->lpt2timeout, &c->lpt3timeout};
  for (int i = 0; i < 3; ++i) {
    // Without a printer table the stored printer names are kept, but the timeouts are still read.
    if (binding.printers.count > 0) {
      if (!chosenToken(w->lpt[i].menu, binding.printers, "LPT names", &name)) return false;
      if (!setField(lpt[i], name)) return outOfMemory();
    }
    *timeouts[i] = fieldNumber(w->lpt[i].text);
  }
  // The list is rebuilt from nothing. Pointer and count are reset before the first addition, so
  // that it never works on the freed array.
  freeStringArray(c->customdev, c->customdevcount);
  c->customdev = nullptr;
  c->customdevcount = 0;
  for (int i : chosenDevices())
    if (!VexalConfigAddCustomDev(c, binding.custom.names[i])) return outOfMemory();
  return true;
}

bool readStartupFile(const StartupFileControls &f, int32_t *global, int32_t *local, char **other) {
  *global = isSet(f.system);
  *local = isSet(f.personal);
  // The typed file name counts only while its toggle is set; otherwise the stored name is removed,
  // even if the text field still holds one.
  return setField(other, isSet(f.other) ? fieldText(f.otherText) : "");
}

void readDisplay(MaindialogContext *w, VexalConfig *c) {
  c->windowsizeauto = isSet(w->windowSizeAutoButton);
  // Under Automatic the stored width and height are left alone and are not replaced by what the
  // scales show.
  if (!c->windowsizeauto) {
    int width = 0, height = 0;
    XmScaleGetValue(w->widthScale, &width);
    XmScaleGetValue(w->heightScale, &height);
    c->windowswidth = width;
    c->windowsheight = height;
  }
  Widget font = menuChoice(w->dosFontMenu);
  c->dosfont = font == w->autoFontButton ? 0 : font == w->smallFontButton ? 1 : 2;
  Widget scale = menuChoice(w->scaleMenu);
  c->scaledosgraphics = scale == w->scaleAutoButton ? 0 : scale == w->scaleX1Button ? 1 : 2;
  Widget display = menuChoice(w->displayMenu);
  const Widget displays[] = {w->displayAutoButton, w->displayMDAButton, w->displayHercButton, w->displayCGAButton};
  // VGA is the value for no match. If CGA is chosen, the loop finds it at index 3 and stores 3.
  c->displaytype = 4;
  for (int i = 0; i < 4; ++i)
    if (display == displays[i]) c->displaytype = i;
  c->installcolormap = isSet(w->privateColorButton);
  for (Widget level : {w->colorLowButton, w->colorMediumButton, w->colorHighButton}) {
    if (!isSet(level)) continue;
    XtPointer data = nullptr;
    XtVaGetValues(level, XmNuserData, &data, nullptr);
    // The level number was put into the user data by buildColormap, so High yields 2. If no level
    // is set, maxcolors keeps its value.
    c->maxcolors = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  }
  c->startzoomed = isSet(w->startzoomButton);
  c->autozoom = isSet(w->autozoomButton);
  c->autofreeze = isSet(w->autofreezeButton);
  c->xcutandpaste = isSet(w->clipboardButton);
}

}  // namespace

int getConfig() {
  MaindialogContext *w = currentWindow();
  VexalConfig *c = binding.config;
  if (!w || !c) return 0;
  if (!readDevices(w, c)) return 0;
  c->memory = clampFieldText(fieldText(w->standardMemTextF).c_str(), MEMORY_RANGE);
  c->ems = clampFieldText(fieldText(w->EMSMemTextF).c_str(), EMS_RANGE);
  if (!readStartupFile(w->autoexec, &c->autoexecglobal, &c->autoexeclocal, &c->autoexecprivate) ||
      !readStartupFile(w->configsys, &c->configglobal, &c->configlocal, &c->configprivate))
    return outOfMemory();
  readDisplay(w, c);
  // A DOS session keeps its type; only for the others does the toggle decide between the two
  // Windows types.
  if (c->session != CFG_SESSION_DOS) c->session = isSet(w->win31Button) ? CFG_SESSION_WIN3X : CFG_SESSION_WIN9X;
  c->windowsmode = isSet(w->enhModeButton) ? CFG_WINMODE_ENHANCED : CFG_WINMODE_STANDARD;
  c->windowspaging = isSet(w->pagingButton);
  if (!setField(&c->run, fieldText(w->commandText))) return outOfMemory();
  return 1;
}
