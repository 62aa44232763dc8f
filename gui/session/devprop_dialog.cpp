// The drive dialog "devprop": adds a drive or changes one, of the three kinds
// (host directory, DOS drive token, CD-ROM device). Every opening builds a new
// dialog; its widgets and state are program-wide and each opening overwrites
// them (the previous dialog is destroyed).
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/drive_letters.h"
#include "base/gui_text.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/field_pickers.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "vxlenv.h"
#include "window_parts.h"

namespace {

constexpr int kDevpropHelpTopic = 8;
constexpr uint32_t kMappingBits = CFG_DRIVE_MAP_MASK;
// The option bits that survive a change to a DOS drive; showKind clears the others, such as the
// file name mapping.
constexpr uint32_t kKeptForDosDrive = CFG_DRIVE_READONLY | CFG_DRIVE_EXCLUSIVE;

// State of the one dialog that can exist. build replaces the widgets, but the flags keep their
// values from the last opening until showDevprop resets them, so a new flag needs its reset there
// too.
struct Devprop {
  Widget shell, devprop, devpropOkButton, devpropAdvButton, win95CancelButton, win95HelpButton;
  Widget createDriveForm, createLabelGadget, arrowButton7, arrowButton8, createDriveLabel;
  Widget configureType, configureMenu, configureUnixMenuItem, configureDOSMenuItem, configureCDMenuItem;
  Widget personalDriveForm, personalButton, standForm;
  Widget unixForm, unixDirLabel, configUnixDir, unixBrowse;
  Widget dosForm, dosDriveLabel, scrolledWindowList3, dosDriveList;
  Widget cdForm, devMenu, devPane, cdOtherForm, cdOtherLabel, cdOtherText, cdOtherBrowse;
  Widget advanUnixForm, mappingFrame, mappingHeading, mappingForm, mappingRC, mappingHash, mappingWin95, mappingInode,
      mappingSeparator, caseButton, unixOptFrame, unixOptHeading, unixOptForm, lockingButton;
  Widget advanDosForm, exclusiveToggle, readonlyToggle;

  Widget parent;
  int add;
  char letter;  // the letter the dialog was opened for (modify mode), lower case
  // The working copy. The toggles change kind and options at once, while path and letter are
  // filled in on OK. path is heap memory owned here and released by forgetPath.
  VexalDriveDef def;
  Widget shownForm;
  // personalNew records a click by the user, personal also a value loaded from the configuration.
  // wasPersonal marks a drive that was the personal one on opening, and loading holds back the
  // message about a changed mapping.
  int personal, personalNew, wasPersonal, otherChosen, loading, advanced;
  int cdChanged;
};
Devprop dp = {};
bool buttonsSized = false;

// Xt hands callbacks one pointer of client data. Small integers are stored in it directly and read
// back by valueOf, so the -1 of the down arrow comes back as -1.
void *data(long value) { return reinterpret_cast<void *>(static_cast<intptr_t>(value)); }
int valueOf(XtPointer p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

void help(Widget w) {
  XtAddCallback(w, XmNhelpCallback, helpCallback, data(kDevpropHelpTopic));
}

// The label is the only place that holds the letter chosen so far, in upper case. An empty label
// counts as no free letter.
char shownLetter() {
  char *text = labelText(dp.createDriveLabel);
  char letter = text && *text ? text[0] : NO_FREE_LETTER;
  XtFree(text);
  return letter;
}

// Goes by the label, so it has to run after each change of the letter. J cannot be confirmed, nor
// can a label without a free letter.
void updateOk() {
  char letter = shownLetter();
  XtSetSensitive(dp.devpropOkButton, letter != NO_FREE_LETTER && letter != 'J');
}

// Declared early because otherWhenCurrent calls it directly.
void otherDevice(Widget, XtPointer, XtPointer);

// The final False keeps the toggle's callbacks from running. Code that sets a toggle this way must
// bring dp up to date itself, and a callback can reset its own toggle without being entered again.
void setToggle(Widget t, bool on) { XmToggleButtonSetState(t, on ? True : False, False); }

// The advanced form of the shown kind (none for a CD-ROM drive).
Widget advancedForm() {
  if (dp.shownForm == dp.unixForm) return dp.advanUnixForm;
  if (dp.shownForm == dp.dosForm) return dp.advanDosForm;
  return nullptr;
}

// The bottom row follows the last form shown: the dialog grows by the height
// of an advanced form and shrinks back without it.
void placeButtons() {
  // Both forms go first, because the kind may have changed while the advanced part was open and
  // the form of the old kind would stay on screen.
  XtUnmanageChild(dp.advanUnixForm);
  XtUnmanageChild(dp.advanDosForm);
  Widget advanced = dp.advanced ? advancedForm() : nullptr;
  if (advanced) XtManageChild(advanced);
  // bottomButton has already set the attachment type, so only the neighbour changes here. Until
  // the first call the buttons have no upper neighbour.
  for (Widget b : {dp.devpropOkButton, dp.devpropAdvButton, dp.win95CancelButton, dp.win95HelpButton})
    XtVaSetValues(b, XmNtopWidget, advanced ? advanced : dp.standForm, nullptr);
}

// The three forms occupy the same spot in standForm, so the others are taken down before the new
// one appears. chosenPath, letterStep and advancedForm go by shownForm, which must therefore
// change together with the form.
void showForm(Widget form) {
  for (Widget f : {dp.unixForm, dp.dosForm, dp.cdForm})
    if (f != form) XtUnmanageChild(f);
  XtManageChild(form);
  dp.shownForm = form;
}

void setPersonalFromConfig() {
  if (!dp.add && getPersonalDrive() == dp.letter) {
    setToggle(dp.personalButton, true);
    dp.personal = 1;
  }
}

// Without a CD-ROM device node "Other..." is the menu's current entry: its
// form is shown with it.
void otherWhenCurrent() {
  // The entry counts as "Other..." when its userData is anything but the menu widget itself.
  // Without a current entry nothing happens.
  Widget current = nullptr;
  XtVaGetValues(dp.devMenu, XmNmenuHistory, &current, nullptr);
  XtPointer entry = nullptr;
  if (current) XtVaGetValues(current, XmNuserData, &entry, nullptr);
  if (current && entry != static_cast<XtPointer>(dp.devMenu)) otherDevice(current, nullptr, nullptr);
}

// Carries out a change of kind: form, personal toggle, options and, for a CD-ROM, the letter.
// placeButtons has to follow showForm because it picks the advanced form from shownForm, and
// updateOk comes last because the letter may have changed.
void showKind(int kind) {
  if (kind == CFG_DRIVE_DIRECTORY) {
    showForm(dp.unixForm);
    XtManageChild(dp.personalDriveForm);
    setPersonalFromConfig();
  } else if (kind == CFG_DRIVE_TOKEN) {
    showForm(dp.dosForm);
    XtUnmanageChild(dp.personalDriveForm);
    // Options chosen on the directory form must not be stored with a DOS drive. The two toggles
    // are then set from the bits that remain.
    dp.def.options &= kKeptForDosDrive;
    setToggle(dp.readonlyToggle, dp.def.options & CFG_DRIVE_READONLY);
    setToggle(dp.exclusiveToggle, dp.def.options & CFG_DRIVE_EXCLUSIVE);
  } else {
    showForm(dp.cdForm);
    XtUnmanageChild(dp.personalDriveForm);
    otherWhenCurrent();
    // CD-ROM letters are searched from CDROM_START_FROM on, so the letter shown so far is
    // replaced. If none is free in that range, the label keeps what it has.
    if (freeLetterFrom(CDROM_START_FROM, 'Z') != NO_FREE_LETTER)
      firstFreeLetter(dp.createDriveLabel, CDROM_START_FROM, 'Z');
  }
  placeButtons();
  updateOk();
}

Widget formOfKind(int kind) {
  return kind == CFG_DRIVE_DIRECTORY ? dp.unixForm : kind == CFG_DRIVE_TOKEN ? dp.dosForm : dp.cdForm;
}

// In a radio group the callback also runs for the toggle being switched off, which is ignored.
void typeChosen(Widget toggle, XtPointer kind, XtPointer) {
  if (!XmToggleButtonGetState(toggle)) return;
  dp.def.kind = valueOf(kind);
  // Choosing the current kind again must not run showKind, which would move a CD-ROM drive back to
  // its first free letter.
  if (dp.shownForm == formOfKind(dp.def.kind)) return;
  showKind(dp.def.kind);
}

// Looks ahead before touching the label: when no free letter lies in that direction, the bell
// rings and the old letter stays. Both calls need the same range, C to Z or, for a CD-ROM,
// CDROM_START_FROM to Z.
void letterStep(Widget, XtPointer step, XtPointer) {
  char from = dp.shownForm == dp.cdForm ? CDROM_START_FROM : 'C';
  if (nextFreeLetterAfter(shownLetter(), valueOf(step), from, 'Z') == NO_FREE_LETTER) {
    XBell(XtDisplay(dp.devprop), 0);
    return;
  }
  nextFreeLetter(dp.createDriveLabel, valueOf(step), from, 'Z');
  updateOk();
}

void personalToggled(Widget toggle, XtPointer, XtPointer) {
  bool set = XmToggleButtonGetState(toggle);
  // The personal drive cannot be given up here, only replaced by making another drive personal.
  // The toggle is switched back on after the message.
  if (dp.wasPersonal && !set) {
    errorBox(dp.devprop, guiText.GUI_DEVPROP_PERSONAL_MSG);
    setToggle(toggle, true);
    return;
  }
  // personalNew stays 0 for a drive that merely was personal on opening, so okPressed writes the
  // setting only after a click.
  dp.personal = dp.personalNew = set ? 1 : 0;
}

void mappingToggled(Widget toggle, XtPointer bits, XtPointer) {
  if (!XmToggleButtonGetState(toggle)) return;
  uint32_t mapping = static_cast<uint32_t>(valueOf(bits));
  // An unchanged mapping leaves before the message.
  if ((dp.def.options & kMappingBits) == mapping) return;
  // The mapping is one value within several bits, not a set of flags: the old value has to be
  // cleared before the new one is put in.
  dp.def.options = (dp.def.options & ~kMappingBits) | mapping;
  if (!dp.loading) errorBox(dp.devprop, guiText.GUI_DEVPROP_MAPCHG_MSG);
}

// Serves the case, locking, exclusive and read-only toggles, each with its own bit as client data.
// The change stays in dp.def until okPressed stores it, so Cancel drops it.
void optionToggled(Widget toggle, XtPointer bit, XtPointer) {
  uint32_t option = static_cast<uint32_t>(valueOf(bit));
  if (XmToggleButtonGetState(toggle))
    dp.def.options |= option;
  else
    dp.def.options &= ~option;
}

// The flag outlasts a change of kind. With a CD-ROM drive there is no form to show, but switching
// back to another kind brings its advanced form up again.
void advancedPressed(Widget, XtPointer, XtPointer) {
  dp.advanced = !dp.advanced;
  placeButtons();
}

void directoryChosen(const char *path) { XmTextFieldSetString(dp.configUnixDir, const_cast<char *>(path)); }

void deviceChosen(const char *path) { XmTextFieldSetString(dp.cdOtherText, const_cast<char *>(path)); }

// The directory part of the field's text ("home" or "HOME" standing for the
// home directory), or "" when the text is empty.
std::string browseStart(Widget field) {
  char *value = XmTextFieldGetString(field);
  std::string text = value ? value : "";
  XtFree(value);
  // With HOME set to /home/user, "home/docs" becomes "/home/user/docs", and the cut at the last
  // slash below leaves "/home/user/".
  if (text.compare(0, 4, "home") == 0 || text.compare(0, 4, "HOME") == 0) text = get_env_HOME() + text.substr(4);
  // The slash itself is kept, so "/mnt/data/disk" gives "/mnt/data/". Text without any slash gives
  // "" as well, and the callers then use their own starting directory.
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

void browseDirectory(Widget, XtPointer, XtPointer) {
  std::string start = browseStart(dp.configUnixDir);
  showDirbrowser(dp.devprop, directoryChosen, start.empty() ? get_env_HOME() : start.c_str());
}

void browseDevice(Widget, XtPointer, XtPointer) {
  std::string start = browseStart(dp.cdOtherText);
  Widget box = showBrowser(dp.devprop, deviceChosen, nullptr, start.empty() ? "/dev/" : start.c_str(), nullptr);
  // The box may already have listed files when it was created, so the search is run again after
  // this setting. The null mask makes Motif use the one the box has.
  setDeviceSearch(box);
  XmFileSelectionDoSearch(box, nullptr);
}

// Also called directly by otherWhenCurrent with null data, so it must not rely on its arguments.
// otherChosen tells chosenPath to read the text field instead of the menu.
void otherDevice(Widget, XtPointer, XtPointer) {
  XtManageChild(dp.cdOtherForm);
  dp.otherChosen = 1;
}

void listedDevice(Widget, XtPointer, XtPointer) {
  XtUnmanageChild(dp.cdOtherForm);
  dp.otherChosen = 0;
}

void dosDriveSelected(Widget list, XtPointer, XtPointer) {
  // When a drive is added, the volume check waits for OK and is made in chosenPath; for an
  // existing drive it runs on each selection.
  if (dp.add) return;
  char *description = selectedItemText(list);
  if (description) checkDriveVolume(description);
  XtFree(description);
}

// Clearing the pointer makes repeated calls harmless, as after a close followed by the next
// opening. The memory must come from malloc or strdup, since free releases it.
void forgetPath() {
  free(dp.def.path);
  dp.def.path = nullptr;
}

// Only hides the dialog. The widgets live on until the next build destroys the shell.
void closeDialog() {
  forgetPath();
  XtUnmanageChild(dp.devprop);
}

// The path the shown form gives, or false after the bell.
bool chosenPath() {
  std::string path;
  if (dp.shownForm == dp.cdForm) {
    if (dp.otherChosen) {
      char *text = XmTextFieldGetString(dp.cdOtherText);
      path = text ? text : "";
      XtFree(text);
    } else {
      char *device = nullptr;
      if (readChosenDevice(dp.devMenu, &device)) path = device;
      XtFree(device);
    }
  } else if (dp.shownForm == dp.dosForm) {
    char *description = selectedItemText(dp.dosDriveList);
    // Nothing selected, or a description without a matching token, gives -1; path then stays empty
    // and ends at the bell below.
    int token = description ? findTokenByDescription(binding.dosDrives, description) : -1;
    if (token >= 0) path = binding.dosDrives.names[token];
    if (token >= 0 && dp.add) checkDriveVolume(description);
    XtFree(description);
  } else {
    char *text = XmTextFieldGetString(dp.configUnixDir);
    path = text ? text : "";
    XtFree(text);
  }
  if (path.empty()) {
    XBell(XtDisplay(dp.devprop), 0);
    return false;
  }
  // The old path is released only once a new one is known, so a refused OK leaves dp.def as it was
  // and the dialog open.
  forgetPath();
  dp.def.path = strdup(path.c_str());
  return true;
}

// The label's "E" is stored as 'e', the case in which dp.letter is kept too. closeDialog has to
// come last because it frees the path that storeDriveDef reads.
void okPressed(Widget, XtPointer, XtPointer) {
  if (!chosenPath()) return;
  char letter = static_cast<char>(tolower(static_cast<unsigned char>(shownLetter())));
  dp.def.letter = letter;
  storeDriveDef(letter, &dp.def);
  if (dp.personalNew) setPersonalDrive(letter);
  closeDialog();
}

void cancelPressed(Widget, XtPointer, XtPointer) { closeDialog(); }

// left and right are positions on the form's default scale of 100, so 2 and 20 give a button 18
// percent wide. The upper neighbour is left open for placeButtons.
Widget bottomButton(const char *name, const char *label, int left, int right) {
  Widget b = makeButton(dp.devprop, name, label);
  XtVaSetValues(b, XmNtopAttachment, XmATTACH_WIDGET, XmNtopOffset, 10, XmNleftAttachment, XmATTACH_POSITION,
                XmNleftPosition, left,
                XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, right, nullptr);
  help(b);
  return b;
}

// A one-of-many toggle whose userData and callback data are its value.
Widget radioToggle(Widget parent, const char *name, const char *label, long value, XtCallbackProc chosen) {
  Widget t = makeToggle(parent, name, label, true);
  XtVaSetValues(t, XmNuserData, data(value), nullptr);
  XtAddCallback(t, XmNvalueChangedCallback, chosen, data(value));
  return t;
}

Widget typeToggle(const char *name, const char *label, int kind) {
  return radioToggle(dp.configureMenu, name, label, kind, typeChosen);
}

Widget optionToggle(Widget parent, const char *name, const char *label, uint32_t bit) {
  Widget t = makeToggle(parent, name, label);
  XtAddCallback(t, XmNvalueChangedCallback, optionToggled, data(bit));
  return t;
}

Widget mappingToggle(const char *name, const char *label, uint32_t bits) {
  return radioToggle(dp.mappingRC, name, label, bits, mappingToggled);
}

// Created unmanaged and attached alike, so the forms share one place and showForm decides which is
// seen.
Widget stacked(Widget parent, const char *name) {
  Widget f = XtVaCreateWidget(name, xmFormWidgetClass, parent, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                              XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  return f;
}

// standForm itself stays managed and holds the three kinds. The advanced forms and the bottom
// buttons hang under it, so they need not know which kind is shown.
void buildTypeForms() {
  dp.standForm = XtVaCreateManagedWidget("standForm", xmFormWidgetClass, dp.devprop, nullptr);
  placeIn(dp.standForm, dp.personalDriveForm, nullptr, 5, 5);
  stretchRight(dp.standForm, 5);

  dp.unixForm = stacked(dp.standForm, "unixForm");
  dp.unixDirLabel = makeLabel(dp.unixForm, "unixDirLabel", guiText.GUI_DEVPROP_DIR_LABEL);
  placeIn(dp.unixDirLabel, nullptr, nullptr, 8, 0);
  dp.configUnixDir = makeTextField(dp.unixForm, "configUnixDir", 30);
  placeIn(dp.configUnixDir, nullptr, dp.unixDirLabel, 0, 5);
  dp.unixBrowse = makeButton(dp.unixForm, "unixBrowse", guiText.GUI_BROWSE_LABEL);
  placeIn(dp.unixBrowse, nullptr, dp.configUnixDir, 0, 5);
  XtAddCallback(dp.unixBrowse, XmNactivateCallback, browseDirectory, nullptr);

  dp.dosForm = stacked(dp.standForm, "dosForm");
  dp.dosDriveLabel = makeLabel(dp.dosForm, "dosDriveLabel", "Select one of the following DOS drive to attach:");
  placeIn(dp.dosDriveLabel, nullptr, nullptr, 0, 0);
  dp.dosDriveList = makeBrowseList(dp.dosForm, "dosDriveList", 5);
  // The list sits inside a scrolled window, and it is that window, not the list, that is the child
  // of dosForm and takes the attachments.
  dp.scrolledWindowList3 = XtParent(dp.dosDriveList);
  XtVaSetValues(dp.scrolledWindowList3, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, dp.dosDriveLabel,
                XmNtopOffset, 2, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  XtAddCallback(dp.dosDriveList, XmNbrowseSelectionCallback, dosDriveSelected, nullptr);

  dp.cdForm = stacked(dp.standForm, "cdForm");
  dp.devMenu = makeOptionMenu(dp.cdForm, "devMenu", guiText.GUI_DEVPROP_CDDRIVE_LABEL, "devPane", &dp.devPane);
  placeIn(dp.devMenu, nullptr, nullptr, 0, 0);
  dp.cdOtherForm = XtVaCreateWidget("cdOtherForm", xmFormWidgetClass, dp.cdForm, nullptr);
  placeIn(dp.cdOtherForm, dp.devMenu, nullptr, 5, 0);
  dp.cdOtherLabel = makeLabel(dp.cdOtherForm, "cdOtherLabel", "Other CD-ROM Device");
  placeIn(dp.cdOtherLabel, nullptr, nullptr, 8, 0);
  dp.cdOtherText = makeTextField(dp.cdOtherForm, "cdOtherText", 8);
  placeIn(dp.cdOtherText, nullptr, dp.cdOtherLabel, 0, 5);
  dp.cdOtherBrowse = makeButton(dp.cdOtherForm, "cdOtherBrowse", "Browse");
  placeIn(dp.cdOtherBrowse, nullptr, dp.cdOtherText, 0, 5);
  XtAddCallback(dp.cdOtherBrowse, XmNactivateCallback, browseDevice, nullptr);
}

// These forms are children of the dialog, not of standForm, and share the place below it. They
// stay unmanaged until placeButtons shows one.
void buildAdvancedForms() {
  dp.advanUnixForm = XtVaCreateWidget("advanUnixForm", xmFormWidgetClass, dp.devprop, nullptr);
  placeIn(dp.advanUnixForm, dp.standForm, nullptr, 5, 5);
  stretchRight(dp.advanUnixForm, 5);
  dp.mappingFrame = makeFrame(dp.advanUnixForm, "mappingFrame");
  placeIn(dp.mappingFrame, nullptr, nullptr, 0, 0);
  dp.mappingHeading = frameHeading(dp.mappingFrame, "mappingHeading", guiText.GUI_DEVPROP_FILEMAP_LABEL);
  dp.mappingForm = frameForm(dp.mappingFrame, "mappingForm");
  dp.mappingRC = makeRowColumn(dp.mappingForm, "mappingRC", XmVERTICAL, true);
  placeIn(dp.mappingRC, nullptr, nullptr, 0, 0);
  dp.mappingHash = mappingToggle("mappingHash", guiText.GUI_DEVPROP_STANDMAP_LABEL, CFG_DRIVE_MAP_STANDARD);
  dp.mappingWin95 = mappingToggle("mappingWin95", guiText.GUI_DEVPROP_WIN95MAP_LABEL, CFG_DRIVE_MAP_WIN95);
  dp.mappingInode = mappingToggle("mappingInode", guiText.GUI_DEVPROP_OLDMAP_LABEL, CFG_DRIVE_MAP_OLDSTYLE);
  dp.mappingSeparator = XtVaCreateManagedWidget("mappingSeparator", xmSeparatorWidgetClass, dp.mappingForm, nullptr);
  placeIn(dp.mappingSeparator, dp.mappingRC, nullptr, 2, 0);
  stretchRight(dp.mappingSeparator, 0);
  dp.caseButton = optionToggle(dp.mappingForm, "caseButton", guiText.GUI_DEVPROP_CASEMAP_LABEL, CFG_DRIVE_CASE_MAPPING);
  placeIn(dp.caseButton, dp.mappingSeparator, nullptr, 2, 0);
  dp.unixOptFrame = makeFrame(dp.advanUnixForm, "unixOptFrame");
  placeIn(dp.unixOptFrame, nullptr, dp.mappingFrame, 0, 10);
  dp.unixOptHeading = frameHeading(dp.unixOptFrame, "unixOptHeading", guiText.GUI_OPTIONS_BUTTON_LABEL);
  dp.unixOptForm = frameForm(dp.unixOptFrame, "unixOptForm");
  dp.lockingButton = optionToggle(dp.unixOptForm, "lockingButton", guiText.GUI_DEVPROP_LOCK_LINUX_LABEL, CFG_DRIVE_UNIXLOCK);
  placeIn(dp.lockingButton, nullptr, nullptr, 0, 0);

  dp.advanDosForm = XtVaCreateWidget("advanDosForm", xmFormWidgetClass, dp.devprop, nullptr);
  placeIn(dp.advanDosForm, dp.standForm, nullptr, 5, 5);
  dp.exclusiveToggle = optionToggle(dp.advanDosForm, "exclusiveToggle", guiText.GUI_EXCLUSIVE_LABEL, CFG_DRIVE_EXCLUSIVE);
  placeIn(dp.exclusiveToggle, nullptr, nullptr, 0, 0);
  dp.readonlyToggle = optionToggle(dp.advanDosForm, "readonlyToggle", guiText.GUI_READ_ONLY_LABEL, CFG_DRIVE_READONLY);
  placeIn(dp.readonlyToggle, nullptr, dp.exclusiveToggle, 0, 10);
}

void build(Widget parent) {
  // Takes the whole previous dialog with it; the widget fields in dp are stale from here until
  // they are assigned again below.
  if (dp.shell) XtDestroyWidget(dp.shell);
  dp.shell = makeDialogShell(parent, "devprop");
  // Lets the window grow and shrink when placeButtons shows or hides an advanced form.
  XtVaSetValues(dp.shell, XmNallowShellResize, True, nullptr);
  XmString title = makeXmString(guiText.GUI_DEVPROP_TITLE);
  // With autoUnmanage off, Motif does not close the dialog on a button press. An OK that
  // chosenPath refuses thus leaves it open, and closing is left to closeDialog.
  dp.devprop = XtVaCreateWidget("devprop", xmFormWidgetClass, dp.shell, XmNdialogTitle, title, XmNdialogStyle,
                                XmDIALOG_FULL_APPLICATION_MODAL, XmNautoUnmanage, False, XmNresizePolicy, XmRESIZE_ANY,
                                XmNmarginWidth, 5, XmNmarginHeight, 5, nullptr);
  XmStringFree(title);
  help(dp.devprop);

  dp.createDriveForm = XtVaCreateWidget("createDriveForm", xmFormWidgetClass, dp.devprop, nullptr);
  placeIn(dp.createDriveForm, nullptr, nullptr, 5, 5);
  help(dp.createDriveForm);
  dp.createLabelGadget = makeLabel(dp.createDriveForm, "createLabelGadget", guiText.GUI_DEVPROP_DRIVE_LABEL);
  placeIn(dp.createLabelGadget, nullptr, nullptr, 10, 0);
  dp.arrowButton7 = makeArrow(dp.createDriveForm, "arrowButton7", true);
  placeIn(dp.arrowButton7, nullptr, dp.createLabelGadget, 0, 5);
  dp.arrowButton8 = makeArrow(dp.createDriveForm, "arrowButton8", false);
  placeIn(dp.arrowButton8, dp.arrowButton7, dp.createLabelGadget, 0, 5);
  dp.createDriveLabel = makeLabel(dp.createDriveForm, "createDriveLabel", "-");
  // The fixed width keeps the neighbours in place when the letter changes.
  XtVaSetValues(dp.createDriveLabel, XmNalignment, XmALIGNMENT_CENTER, XmNwidth, 30, XmNrecomputeSize, False,
                nullptr);
  placeIn(dp.createDriveLabel, nullptr, dp.arrowButton7, 10, 5);
  XtAddCallback(dp.arrowButton7, XmNactivateCallback, letterStep, data(1));
  XtAddCallback(dp.arrowButton8, XmNactivateCallback, letterStep, data(-1));

  dp.configureType = makeLabel(dp.devprop, "configureType", guiText.GUI_DEVPROP_TYPE_LABEL);
  placeIn(dp.configureType, dp.createDriveForm, nullptr, 12, 5);
  dp.configureMenu = makeRowColumn(dp.devprop, "configureMenu", XmHORIZONTAL, true);
  placeIn(dp.configureMenu, dp.createDriveForm, dp.configureType, 5, 5);
  dp.configureUnixMenuItem = typeToggle("configureUnixMenuItem", guiText.GUI_DEVPROP_LINUX_LABEL, CFG_DRIVE_DIRECTORY);
  dp.configureDOSMenuItem = typeToggle("configureDOSMenuItem", guiText.GUI_DEVPROP_DOS_LABEL, CFG_DRIVE_TOKEN);
  dp.configureCDMenuItem = typeToggle("configureCDMenuItem", guiText.GUI_DEVPROP_CD_LABEL, CFG_DRIVE_CDROM);

  dp.personalDriveForm = XtVaCreateManagedWidget("personalDriveForm", xmFormWidgetClass, dp.devprop, nullptr);
  placeIn(dp.personalDriveForm, dp.configureMenu, nullptr, 5, 5);
  help(dp.personalDriveForm);
  dp.personalButton = makeToggle(dp.personalDriveForm, "personalButton", guiText.GUI_DEVPROP_PERSONAL_LABEL);
  placeIn(dp.personalButton, nullptr, nullptr, 0, 0);
  XtAddCallback(dp.personalButton, XmNvalueChangedCallback, personalToggled, nullptr);

  // standForm is attached to personalDriveForm and the advanced forms to standForm, so this order
  // is required.
  buildTypeForms();
  buildAdvancedForms();

  dp.devpropOkButton = bottomButton("devpropOkButton", guiText.GUI_DEVPROP_OKBUTTON_LABEL, 2, 20);
  dp.devpropAdvButton = bottomButton("devpropAdvButton", guiText.GUI_DEVPROP_ADVBUTTON_LABEL, 23, 52);
  dp.win95CancelButton = bottomButton("win95CancelButton", guiText.GUI_CANCEL, 55, 75);
  dp.win95HelpButton = bottomButton("win95HelpButton", guiText.GUI_HELP, 78, 98);
  XtAddCallback(dp.devpropOkButton, XmNactivateCallback, okPressed, nullptr);
  XtAddCallback(dp.devpropAdvButton, XmNactivateCallback, advancedPressed, nullptr);
  XtAddCallback(dp.win95CancelButton, XmNactivateCallback, cancelPressed, nullptr);
  // bottomButton gave this button the help callback as well; here the topic opens on a normal
  // press instead.
  XtRemoveAllCallbacks(dp.win95HelpButton, XmNhelpCallback);
  XtAddCallback(dp.win95HelpButton, XmNactivateCallback, helpCallback, data(kDevpropHelpTopic));
  // Return and Escape both lead to Cancel, so neither key stores a drive by accident.
  XtVaSetValues(dp.devprop, XmNdefaultButton, dp.win95CancelButton, XmNcancelButton, dp.win95CancelButton, nullptr);
}

// noted becomes the list position of the drive's present token, counted from 1 as Motif does: a
// match at index 2 gives 3, and 0 means none. The path must be loaded before the call.
void fillDosDriveList(int *noted) {
  *noted = 0;
  for (int i = 0; i < binding.dosDrives.count; ++i) {
    XmString s = makeXmString(binding.dosDrives.descriptions[i]);
    XmListAddItemUnselected(dp.dosDriveList, s, 0);
    XmStringFree(s);
    if (!*noted && dp.def.path && strcmp(binding.dosDrives.names[i], dp.def.path) == 0) *noted = i + 1;
  }
}

void fillCdromMenu(const char *current) {
  initCdromMenu(dp.devMenu, dp.devPane, &dp.cdChanged, current, otherDevice, listedDevice);
  Widget chosen = nullptr;
  XtVaGetValues(dp.devMenu, XmNmenuHistory, &chosen, nullptr);
  WidgetList entries = nullptr;
  Cardinal count = 0;
  XtVaGetValues(dp.devPane, XmNchildren, &entries, XmNnumChildren, &count, nullptr);
  // Without a current entry the first one takes that role, so that otherWhenCurrent and the
  // reading of the menu have an entry to work on.
  if (!chosen && count > 0) setMenuHistory(dp.devMenu, entries[0]);
}

// Starts with a directory drive, the standard mapping and the first free letter from C.
void openAdd() {
  fillCdromMenu(nullptr);
  dp.def = {CFG_DRIVE_DIRECTORY, CFG_DRIVE_MAP_STANDARD, 0, nullptr, 0};
  firstFreeLetter(dp.createDriveLabel, 'C', 'Z');
  // Stays set for the whole life of an add dialog, so the message about a changed mapping appears
  // only for existing drives.
  dp.loading = 1;
  showForm(dp.unixForm);
  setToggle(dp.configureUnixMenuItem, true);
  setToggle(dp.mappingHash, true);
  int noted = 0;
  fillDosDriveList(&noted);
  if (binding.dosDrives.count > 0) XmListSelectPos(dp.dosDriveList, 1, False);
}

// The letter of an existing drive is fixed, so the arrows go. The personal toggle goes too and
// returns only in the directory branch.
void openModify() {
  XtUnmanageChild(dp.arrowButton7);
  XtUnmanageChild(dp.arrowButton8);
  XtUnmanageChild(dp.personalDriveForm);
  dp.def = {CFG_DRIVE_NONE, 0, 0, nullptr, 0};
  loadDriveDef(dp.letter, &dp.def);
  char shown[2] = {static_cast<char>(toupper(static_cast<unsigned char>(dp.letter))), 0};
  setLabelText(dp.createDriveLabel, shown);
  int noted = 0;
  fillDosDriveList(&noted);
  setToggle(dp.readonlyToggle, dp.def.options & CFG_DRIVE_READONLY);
  setToggle(dp.exclusiveToggle, dp.def.options & CFG_DRIVE_EXCLUSIVE);
  dp.loading = 1;
  if (dp.def.kind == CFG_DRIVE_TOKEN) {
    fillCdromMenu(nullptr);
    showForm(dp.dosForm);
    // Passing True runs the selection callback, so the volume of the present drive is checked on
    // opening. If the token is no longer in the list, nothing is selected.
    if (noted) XmListSelectPos(dp.dosDriveList, noted, True);
    setToggle(dp.configureDOSMenuItem, true);
  } else if (dp.def.kind == CFG_DRIVE_CDROM) {
    fillCdromMenu(dp.def.path);
    showForm(dp.cdForm);
    setToggle(dp.configureCDMenuItem, true);
    // Setting the kind's toggle does not run showKind, so this step is repeated here.
    otherWhenCurrent();
  } else {
    // Takes every kind other than token and CD-ROM, including CFG_DRIVE_NONE if loading left the
    // kind unset. A missing path then shows as an empty field.
    fillCdromMenu(nullptr);
    showForm(dp.unixForm);
    XmTextFieldSetString(dp.configUnixDir, dp.def.path ? dp.def.path : const_cast<char *>(""));
    uint32_t mapping = dp.def.options & kMappingBits;
    // Any value other than the standard and the Windows 95 mapping selects the old style.
    setToggle(mapping == CFG_DRIVE_MAP_STANDARD ? dp.mappingHash : mapping == CFG_DRIVE_MAP_WIN95 ? dp.mappingWin95 : dp.mappingInode,
              true);
    setToggle(dp.configureUnixMenuItem, true);
    setToggle(dp.lockingButton, dp.def.options & CFG_DRIVE_UNIXLOCK);
    setToggle(dp.caseButton, dp.def.options & CFG_DRIVE_CASE_MAPPING);
    XtManageChild(dp.personalDriveForm);
    if (getPersonalDrive() == dp.letter) {
      setToggle(dp.personalButton, true);
      dp.personal = 1;
      dp.wasPersonal = 1;
    }
  }
  dp.loading = 0;
  if (dp.letter == 'j') XtSetSensitive(dp.devpropOkButton, False);
}

}  // namespace

Widget showDevprop(Widget parent, const char *title, int add, char letter) {
  dp.parent = parent;
  dp.add = add;
  dp.letter = static_cast<char>(tolower(static_cast<unsigned char>(letter)));
  // Must come before openAdd or openModify, which overwrite dp.def as a whole and would lose the
  // only pointer to an old path.
  forgetPath();
  build(parent ? parent : orlamo.topLevel);
  if (!buttonsSized) {
    equalWidths(3, dp.devpropOkButton, dp.win95CancelButton, dp.win95HelpButton);
    buttonsSized = true;
  }
  XmString s = makeXmString(title ? title : guiText.GUI_DEVPROP_TITLE);
  XtVaSetValues(dp.devprop, XmNdialogTitle, s, nullptr);
  XmStringFree(s);
  XtManageChild(dp.devprop);
  XtManageChild(dp.createDriveForm);

  // The flags are cleared before the form is filled, because openModify and otherDevice set some
  // of them again.
  dp.personal = dp.personalNew = dp.wasPersonal = dp.otherChosen = dp.advanced = 0;
  dp.shownForm = nullptr;
  // The kind can be chosen only for a new drive.
  for (Widget t : {dp.configureUnixMenuItem, dp.configureDOSMenuItem, dp.configureCDMenuItem})
    XtSetSensitive(t, add ? True : False);
  if (add)
    openAdd();
  else
    openModify();
  if (!dp.otherChosen) XtUnmanageChild(dp.cdOtherForm);
  placeButtons();
  if (add) updateOk();
  if (!add && dp.letter == 'j') XtSetSensitive(dp.devpropOkButton, False);
  Dimension width = 0, height = 0;
  // Measured with the advanced part closed, so the user cannot shrink the window below the basic
  // dialog.
  XtVaGetValues(dp.devprop, XmNwidth, &width, XmNheight, &height, nullptr);
  XtVaSetValues(dp.shell, XmNminWidth, width, XmNminHeight, height, nullptr);
  return dp.devprop;
}
