// Loading a configuration and the device tokens into the window.
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/edited_config.h"
#include "base/field_limits.h"
#include "base/gui_text.h"
#include "binding.h"
#include "kmf.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "sysdev.h"
#include "vexalconfig.h"
#include "vxlenv.h"

// State of the loaded configuration outside the window's record: the configuration itself, the
// token tables, the session type and the menu and device widgets. putConfig fills it afresh on
// each load.
BindingState binding = {};

namespace {

// Loading sets controls without the numeric fields' checks.
struct Loading {
  // The flag is lowered by the destructor, so each early return of putConfig lowers it too. It is
  // set to 0 and not to its former value, so two of these must not be nested.
  Loading() { loadingConfig = 1; }
  ~Loading() { loadingConfig = 0; }
};

void setToggle(Widget toggle, bool on, bool notify) {
  XmToggleButtonSetState(toggle, on ? True : False, notify ? True : False);
}

// The member of a radio group that is set; the others are unset first.
void setRadio(Widget on, std::initializer_list<Widget> group, bool notify) {
  // The others are cleared silently first, so callbacks run by the last step find exactly one
  // member set.
  for (Widget w : group)
    if (w != on) setToggle(w, false, false);
  setToggle(on, true, notify);
}

void setText(Widget field, const char *text) { XmTextSetString(field, const_cast<char *>(text ? text : "")); }

void setNumber(Widget field, int value) { setText(field, std::to_string(value).c_str()); }

// Sets the session flags that the later steps of putConfig read, so it has to run before them. A
// session that is neither DOS nor Windows 3.x counts as Windows 95.
void sessionRules(MaindialogContext *w, const VexalConfig *c) {
  binding.dos = c->session == CFG_SESSION_DOS;
  binding.win31 = c->session == CFG_SESSION_WIN3X;
  binding.win95 = !binding.dos && !binding.win31;
  const char *support = getVexalEnv("VEXAL_WIN31_SUPPORT");
  // The type can be chosen only if the variable is exactly "on"; unset or "ON" leaves the frame
  // grey, as does a DOS session.
  bool choosable = support && strcmp(support, "on") == 0 && !binding.dos;
  XtSetSensitive(w->winSelectionFrame, choosable);
  XtSetSensitive(w->winSelectionLabelG, choosable);
  for (Widget x : {w->enhModeButton, w->pagingButton, w->win31SizeFrame, w->win31SizeLabelG})
    XtSetSensitive(x, binding.win31);
  if (binding.win95) {
    showEmsRows(0);
    XtSetSensitive(w->LPTframe, False);
    XtSetSensitive(w->LPTlabelG, False);
  }
}

bool readTable(TokenTable *table, int devclass, bool with_records) {
  int r = readTokenTable(table, devclass, with_records);
  if (r == 0) return true;
  showAdmError(r);
  return false;
}

// The Other toggle follows the pointer and not the text: a null path turns it off and empties the
// field, while an empty but present path turns it on.
void fillStartupFile(const StartupFileControls &f, int global, int local, const char *other) {
  setToggle(f.system, global, false);
  setToggle(f.personal, local, false);
  setToggle(f.other, other != nullptr, false);
  setText(f.otherText, other);
}

void fillDisplay(MaindialogContext *w, const VexalConfig *c) {
  if (c->windowsizeauto) {
    setRadio(w->windowSizeAutoButton, {w->windowSizeCustomButton}, false);
  } else {
    setRadio(w->windowSizeCustomButton, {w->windowSizeAutoButton}, false);
    // The stored sizes are clamped because a Motif scale accepts only values between its minimum
    // and maximum.
    XmScaleSetValue(w->widthScale, clampToRange(c->windowswidth, WINDOW_WIDTH_RANGE));
    XmScaleSetValue(w->heightScale, clampToRange(c->windowsheight, WINDOW_HEIGHT_RANGE));
    XtSetSensitive(w->widthScale, True);
    XtSetSensitive(w->heightScale, True);
  }
  setToggle(w->privateColorButton, c->installcolormap, false);
  setToggle(w->sharedColorButton, !c->installcolormap, false);
  // The order is that of maxcolors: 0 is low, 1 medium, 2 high. Another value leaves all three
  // unset. With a private colormap they are greyed but still show the stored level.
  const Widget levels[] = {w->colorLowButton, w->colorMediumButton, w->colorHighButton};
  for (int i = 0; i < 3; ++i) {
    setToggle(levels[i], c->maxcolors == i, false);
    XtSetSensitive(levels[i], !c->installcolormap);
  }
  for (Widget x : {w->startzoomButton, w->autozoomButton, w->clipboardButton}) XtSetSensitive(x, False);
  setToggle(w->autofreezeButton, c->autofreeze, false);
}

void fillWindowsType(MaindialogContext *w, const VexalConfig *c) {
  // Must come before the toggles: they are set with notification, and their callback runs
  // applyWindowsRules.
  binding.enhAllowed = get_enh_allowed() != 0;
  if (binding.win31) setRadio(w->win31Button, {w->win95Button}, true);
  if (binding.win95) setRadio(w->win95Button, {w->win31Button}, true);
  setToggle(w->enhModeButton, c->windowsmode == CFG_WINMODE_ENHANCED, true);
  // Called once more directly, since a toggle that already had the wanted state need not have run
  // its callback.
  applyWindowsRules();
  setToggle(w->pagingButton, c->windowspaging, false);
}

void fillMenus(MaindialogContext *w, const VexalConfig *c) {
  Widget font = c->dosfont == 1 ? w->smallFontButton : c->dosfont == 2 ? w->mediumFontButton : w->autoFontButton;
  setMenuHistory(w->dosFontMenu, font);
  Widget scale = c->scaledosgraphics == 1   ? w->scaleX1Button
                 : c->scaledosgraphics == 2 ? w->scaleX2Button
                                            : w->scaleAutoButton;
  setMenuHistory(w->scaleMenu, scale);
  const Widget displays[] = {w->displayAutoButton, w->displayMDAButton, w->displayHercButton, w->displayCGAButton,
                             w->displayVGAButton};
  // Types 1 to 4 index the array; 0, 5 or a negative number falls back to the automatic entry, so
  // a bad value cannot read outside it.
  setMenuHistory(w->displayMenu, c->displaytype >= 1 && c->displaytype <= 4 ? displays[c->displaytype] : displays[0]);
}

}  // namespace

// Needs a current window record whose label is the bare configuration name. Returns 1 when all is
// loaded, and 0 after an error box has been shown. If a token table fails, the new configuration
// is already in binding and the window is partly filled.
int putConfig() {
  MaindialogContext *w = currentWindow();
  const char *name = w->label;
  Loading loading;
  if (!VexalConfigExists(nullptr, name)) {
    char text[GUI_TEMPLATE_SIZE];
    kmf_format_string(text, sizeof text, guiText.GUI_CONFIG_DOESNT_EXIST, "%s", name);
    errorBox(orlamo.topLevel, text);
    return 0;
  }
  VexalConfig *c = VexalConfigRead(nullptr, name);
  if (!c) {
    errorBox(orlamo.topLevel, guiText.GUI_OPEN_CONFIG_ERROR);
    return 0;
  }
  // The old configuration is freed only once the new one has been read, so a failed read leaves
  // binding.config as it was.
  if (binding.config) VexalConfigFree(binding.config);
  binding.config = c;
  setEditedConfig(c);
  binding.menuEntries.clear();
  binding.deviceToggles.clear();
  sessionRules(w, c);

  readTokenTable(&binding.dosDrives, ADM_CLASS_DOSDRIVE, false);
  fillDriveList();

  if (!readTable(&binding.com1, ADM_CLASS_COM1, false) || !readTable(&binding.com2, ADM_CLASS_COM2, false))
    return 0;
  fillComMenu(w->com[0], binding.com1, c->com1);
  fillComMenu(w->com[1], binding.com2, c->com2);

  if (!readTable(&binding.printers, ADM_CLASS_PRINTER, true)) return 0;
  const char *lpt[] = {c->lpt1, c->lpt2, c->lpt3};
  const int timeouts[] = {c->lpt1timeout, c->lpt2timeout, c->lpt3timeout};
  for (int i = 0; i < 3; ++i) {
    fillLptMenu(w->lpt[i].menu, i == 0, lpt[i]);
    setNumber(w->lpt[i].text, timeouts[i]);
  }
  equalFirstLptEntries();

  if (!readTable(&binding.custom, ADM_CLASS_CUSTOM, true)) return 0;
  // Must precede the loop below, which uses a token's index in the custom table as the index of
  // its toggle. Configured devices that the table does not hold are passed over.
  createDeviceToggles();
  for (int i = 0; i < c->customdevcount; ++i) {
    int token = findToken(binding.custom, c->customdev[i]);
    if (token >= 0) setToggle(binding.deviceToggles[static_cast<size_t>(token)], true, true);
  }

  setNumber(w->standardMemTextF, c->memory);
  setNumber(w->EMSMemTextF, c->ems);
  fillStartupFile(w->autoexec, c->autoexecglobal, c->autoexeclocal, c->autoexecprivate);
  fillStartupFile(w->configsys, c->configglobal, c->configlocal, c->configprivate);
  setToggle(w->startPersonalButton, c->startpersonal, false);
  fillDisplay(w, c);
  fillWindowsType(w, c);
  fillMenus(w, c);
  if (c->run) setText(w->commandText, c->run);
  return 1;
}

void showAdmError(int code) { errorBox(orlamo.topLevel, VexalAdminErrorText(code)); }
