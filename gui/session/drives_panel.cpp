// The Drives & Filesystem panel: the drive list, Detach, the start on the
// personal drive, and the drive-slot services of the drive dialog.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/ToggleB.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/drive_items.h"
#include "base/gui_text.h"
#include "base/home_path.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "dialogs/volume_dialogs.h"
#include "runtime/dialog_runtime.h"
#include "maindialog.h"
#include "panels.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "vexaladmin.h"
#include "vexaldiag.h"
#include "window_parts.h"

namespace {

// Shows the configuration's drive slots as a list and carries edits back into them. The first
// letter of a list item identifies its drive, and the buttons pass that letter to the property
// dialog or, for Detach, store an empty definition. Changes to a slot go through storeDriveDef,
// which rebuilds the list, selects an item again and marks the change; loadDriveDef is its
// counterpart for reading. The volume check works apart from this and keeps its path in a shared
// string until the user has answered.
constexpr char kTokenUndefined[] = "%1 (Undefined device token)";

// The volume waiting for the create question of the volume check.
std::string waitingVolume;

// The letter of the selected item, or 0.
char selectedLetter(Widget list) {
  char *item = selectedItemText(list);
  // Relies on list items beginning with the drive letter. An empty or absent selection gives 0.
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  char letter = item && item[0] ? static_cast<char>(toupper(static_cast<unsigned char>(item[0]))) : 0;
  XtFree(item);
  return letter;
}

// Detach and Properties for any drive but A and B; J can only be shown.
void driveSelected(Widget list, XtPointer, XtPointer) {
  WindowScope scope(list);
  MaindialogContext *w = scope.window();
  if (!w) return;
  char letter = selectedLetter(list);
  // With C selected both buttons work, with J only Properties, and with A, B or no selection
  // neither.
  bool usable = letter != 0 && letter != 'A' && letter != 'B';
  XtSetSensitive(w->delButton, usable && letter != 'J');
  XtSetSensitive(w->propertiesButton, usable);
}

void addDrive(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  // Add passes 1 and no letter, while driveProperties passes 0 and the letter of the selected
  // drive.
  if (w) showDevprop(w->maindialog, guiText.GUI_DEVPROP_TITLE, 1, 0);
}

void driveProperties(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  if (!w) return;
  char letter = selectedLetter(w->driveList);
  if (letter) showDevprop(w->maindialog, guiText.GUI_DEVPROP_TITLE, 0, letter);
}

void detach(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  if (!w) return;
  char letter = selectedLetter(w->driveList);
  if (!letter) return;
  // Detaching is storing a definition of kind none with a null path; storeDriveDef then frees the
  // slot's old path.
  VexalDriveDef empty = {CFG_DRIVE_NONE, 0, 0, nullptr, 0};
  // selectedLetter gives upper case, but storeDriveDef returns without doing anything unless the
  // letter lies between 'a' and 'z'.
  storeDriveDef(static_cast<char>(tolower(letter)), &empty);
}

void startPersonalChanged(Widget toggle, XtPointer, XtPointer) {
  WindowScope scope(toggle);
  if (!scope.window() || !binding.config) return;
  // Written to the configuration at once, since getConfig does not read this toggle.
  binding.config->startpersonal = XmToggleButtonGetState(toggle) ? 1 : 0;
  markChanged();
}

// Describes a device token for the list. A name that is not in the table comes back with a null
// description and is not flagged unavailable. The description still belongs to binding.dosDrives,
// so the view must be used before that table is replaced.
DriveTokenView tokenView(const char *name) {
  DriveTokenView view = {nullptr, false};
  int token = findToken(binding.dosDrives, name);
  if (token < 0) return view;
  view.description = binding.dosDrives.descriptions[token];
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_DOSDRIVE, name);
  // A known token counts as unavailable if its details cannot be fetched or if it is restricted to
  // root. The details are freed only after rootOnly has looked at them.
  view.unavailable = !info || rootOnly(info);
  if (info) VexalAdminFreeDevInfo(info);
  return view;
}

void forgetVolume() { waitingVolume.clear(); }

// The path is left in place while the volume dialog is opened and is cleared only when
// forgetVolume is called back.
void createVolume() { showPartdialog(orlamo.topLevel, waitingVolume.c_str(), 0, forgetVolume); }

}  // namespace

void buildDrivesPanel(MaindialogContext *w) {
  w->drivesForm = makePanelForm(w, "drivesForm", true);
  w->frame16 = makeFrame(w->drivesForm, "frame16");
  placeIn(w->frame16, nullptr, nullptr, 5, 5);
  stretchRight(w->frame16, 5);
  w->drivesInner = frameForm(w->frame16, "drivesInner");
  // Each heading is placed directly after the one before it, so the blanks in the texts help set
  // where the columns start.
  w->driveHeadingDrive = makeLabel(w->drivesInner, "driveHeadingDrive", "    Drive ");
  placeIn(w->driveHeadingDrive, nullptr, nullptr, 0, 0);
  w->driveHeadingType = makeLabel(w->drivesInner, "driveHeadingType", "Type  ");
  placeIn(w->driveHeadingType, nullptr, w->driveHeadingDrive, 0, 0);
  w->driveHeadingVolume = makeLabel(w->drivesInner, "driveHeadingVolume", "Volume");
  placeIn(w->driveHeadingVolume, nullptr, w->driveHeadingType, 0, 0);
  for (Widget h : {w->driveHeadingDrive, w->driveHeadingType, w->driveHeadingVolume})
    XtVaSetValues(h, XmNfontList, getFontList(orlamo.boldLabelFont), nullptr);

  Arg args[3];
  XtSetArg(args[0], XmNselectionPolicy, XmBROWSE_SELECT);
  XtSetArg(args[1], XmNvisibleItemCount, 10);
  XtSetArg(args[2], XmNwidth, 360);
  w->driveList = XmCreateScrolledList(w->drivesInner, const_cast<char *>("driveList"), args, 3);
  // The call returns the list, but the child of the form is the scrolled window around it.
  // Attachments therefore go on the parent; set on the list they would not position it in the
  // form.
  w->driveWindow = XtParent(w->driveList);
  XtManageChild(w->driveList);
  placeIn(w->driveWindow, w->driveHeadingDrive, nullptr, 2, 0);
  XtVaSetValues(w->driveWindow, XmNbottomAttachment, XmATTACH_FORM, nullptr);
  XtAddCallback(w->driveList, XmNbrowseSelectionCallback, driveSelected, nullptr);

  w->addButton = makeButton(w->drivesInner, "addButton", "Add...    ");
  placeIn(w->addButton, w->driveHeadingDrive, w->driveWindow, 2, 10);
  w->delButton = makeButton(w->drivesInner, "delButton", "Detach    ");
  placeIn(w->delButton, w->addButton, w->driveWindow, 5, 10);
  w->propertiesButton = makeButton(w->drivesInner, "propertiesButton", "Properties...");
  placeIn(w->propertiesButton, w->delButton, w->driveWindow, 5, 10);
  XtSetSensitive(w->propertiesButton, False);
  XtAddCallback(w->addButton, XmNactivateCallback, addDrive, nullptr);
  XtAddCallback(w->delButton, XmNactivateCallback, detach, nullptr);
  XtAddCallback(w->propertiesButton, XmNactivateCallback, driveProperties, nullptr);

  w->startPersonalButton = makeToggle(w->drivesForm, "startPersonalButton", "Start on personal drive");
  placeIn(w->startPersonalButton, w->frame16, nullptr, 10, 5);
  XtAddCallback(w->startPersonalButton, XmNvalueChangedCallback, startPersonalChanged, nullptr);
}

// switchPanel calls this whenever the user changes to this panel. Both buttons then stay off until
// a drive is selected again.
void drivesPanelShown(MaindialogContext *w) {
  XtSetSensitive(w->delButton, False);
  XtSetSensitive(w->propertiesButton, False);
}

void fillDriveList() {
  MaindialogContext *w = currentWindow();
  // Emptied before the configuration is checked, so that a window without one shows no drives left
  // over from before.
  XmListDeleteAllItems(w->driveList);
  if (!binding.config || !binding.config->drives) return;
  DriveItemWords words = {guiText.GUI_LINUX_LABEL, guiText.GUI_DOS_LABEL, guiText.GUI_CD_LABEL,
                          guiText.GUI_UNAVAIL_STATUS_MSG, fetchGuiText("GUI_TOKEN_UNDEF", kTokenUndefined)};
  for (int i = 0; i < CFG_DRIVES; ++i) {
    const VexalDriveDef &slot = binding.config->drives[i];
    // Skipped slots take no line, so a list position is not a slot index. If a and b are not
    // listed, c in slot 2 stands at position 1, which is why the callbacks go by the letter.
    if (!driveListed(slot)) continue;
    DriveTokenView token = {nullptr, false};
    if (slot.kind == CFG_DRIVE_TOKEN) token = tokenView(slot.path);
    std::string item = driveListItem(static_cast<char>('a' + i), slot, words, token);
    XmString s = makeXmString(item.c_str());
    // Position 0 appends. Items are added unselected, so the caller has to restore a selection if
    // it wants one.
    XmListAddItemUnselected(w->driveList, s, 0);
    XmStringFree(s);
  }
}

void loadDriveDef(char letter, VexalDriveDef *definition) {
  if (letter < 'a' || letter > 'z' || !definition || !binding.config) return;
  const VexalDriveDef &slot = binding.config->drives[letter - 'a'];
  definition->kind = slot.kind;
  definition->options = slot.options;
  definition->letter = slot.letter;
  // The caller's path must be null or come from malloc, because it is released here and replaced
  // by a fresh copy that the caller then owns.
  free(definition->path);
  definition->path = nullptr;
  if (!slot.path) return;
  // A directory path without a leading slash is handed out with a dollar sign in front: docs
  // becomes $docs, while /mnt/docs stays as it is. storeDriveDef removes the sign again.
  bool relative = slot.kind == CFG_DRIVE_DIRECTORY && slot.path[0] != '/';
  definition->path = strdup((relative ? "$" + std::string(slot.path) : std::string(slot.path)).c_str());
}

void storeDriveDef(char letter, const VexalDriveDef *definition) {
  MaindialogContext *w = currentWindow();
  if (letter < 'a' || letter > 'z' || !definition || !binding.config) return;
  int *positions = nullptr, count = 0, position = 1;
  // Has to be read before fillDriveList empties the list and the selection with it. Without a
  // selection the first item is taken.
  if (XmListGetSelectedPos(w->driveList, &positions, &count) && count > 0) position = positions[0];
  XtFree(reinterpret_cast<char *>(positions));

  VexalDriveDef &slot = binding.config->drives[letter - 'a'];
  bool replaced = slot.kind != definition->kind || slot.options != definition->options;
  slot.kind = definition->kind;
  slot.options = definition->options;
  const char *path = definition->path;
  if (path && definition->kind == CFG_DRIVE_DIRECTORY)
    while (*path == '$') ++path;
  // The first test is true if exactly one of the two paths is null. When strcmp is reached with a
  // path, the slot's path is therefore not null either.
  if (!slot.path != !path || (path && strcmp(slot.path, path) != 0)) {
    // The old string is freed before the new one is copied, so the definition must not point at
    // the slot's own path.
    free(slot.path);
    slot.path = path ? strdup(path) : nullptr;
    replaced = true;
  }
  if (!replaced) return;
  fillDriveList();
  int items = 0;
  XtVaGetValues(w->driveList, XmNitemCount, &items, nullptr);
  if (items == 0) {
    XtSetSensitive(w->delButton, False);
    XtSetSensitive(w->propertiesButton, False);
  } else {
    // If the last of five drives is removed, position 5 is past the end and 4 is selected. The
    // True runs driveSelected, which sets the buttons for the new selection; an empty list
    // triggers no such call, so the buttons are switched off above.
    XmListSelectPos(w->driveList, position > items ? items : position, True);
  }
  markChanged();
}

char getPersonalDrive() { return binding.config ? static_cast<char>(binding.config->personaldrive) : 0; }

void setPersonalDrive(char letter) {
  if (!binding.config) return;
  int lower = tolower(static_cast<unsigned char>(letter));
  // Compared in lower case, so setting P over a stored p is no change and leaves the configuration
  // unmarked.
  if (binding.config->personaldrive == lower) return;
  binding.config->personaldrive = lower;
  markChanged();
}

void checkDriveVolume(const char *description) {
  int token = findTokenByDescription(binding.dosDrives, description);
  if (token < 0) {
    VEXAL_DIAG_ERROR("Could not find drive %s\n", description ? description : "");
    return;
  }
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_DOSDRIVE, binding.dosDrives.names[token]);
  if (!info) {
    VEXAL_DIAG_ERROR("Couldn't get information for %s\n", description);
    return;
  }
  // The path is worked out before the details holding the drive name are freed. It is kept outside
  // the function because the answer arrives later, in callbacks that take no arguments.
  waitingVolume = driveVolumePath(info->u.drive.drivename);
  VexalAdminFreeDevInfo(info);
  struct stat st;
  // An existing volume needs no question. Any failure of stat leads to the question, not only a
  // missing file.
  if (stat(waitingVolume.c_str(), &st) == 0) return;
  VEXAL_DIAG_ERROR("Stat returned -1 for %s, errno = %d\n", waitingVolume.c_str(), errno);
  std::string text = std::string("WARNING: ") + description + " doesn't exist.\nDo you want to create it?\n";
  showQuestion(orlamo.topLevel, text.c_str(), createVolume, forgetVolume);
}
