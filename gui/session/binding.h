// The binding between the configuration window and the session configuration
// record: loading the configuration and the device tokens into the controls,
// reading the controls back, the device conflict check, Save, Save As, Start
// and Cancel, and the services of the drive, key and size dialogs.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "base/token_tables.h"
#include "maindialog.h"
#include "vexalconfig.h"

// One entry of a token menu: the token it stands for (-1: no device).
struct TokenMenuEntry {
  Widget menu;
  Widget button;
  int token;
};

// What the window edits (one window per process).
struct BindingState {
  VexalConfig *config;            // the record being edited
  bool dos, win31, win95;         // the session kind at load
  bool enhAllowed;                // the host allows Windows enhanced mode
  TokenTable printers, com1, com2, custom, dosDrives;
  std::vector<TokenMenuEntry> menuEntries;
  std::vector<Widget> deviceToggles;  // one per custom device token, in token order
  std::string loadedName;             // the configuration name, kept after loading
};
extern BindingState binding;

// Shows the window for the record's configuration name (its label with the
// prefix cut off) under a parent, or runs the program again with the name.
void openSelection(Widget parent, MaindialogContext *window);
// Fills the window from the named configuration: 1, or 0 after an error box.
int putConfig();
// Copies the window into the record: 1, or 0.
int getConfig();
// 1 when no two chosen custom devices conflict, else 0 after the conflict box.
int checkConflicts();
// Save (the configuration's name) and the last step of Save As.
void saveConfig(const char *name);
// Save As: refuses a name beginning with "-", then saveConfig.
void saveConfigAs(const char *name);
void startSession();
void cancelConfig();
void markChanged();
void showAdmError(int code);

// Manages the four EMS widgets in a DOS configuration, or when the flag is
// set (Windows 3.1 selected with Enhanced Mode off); unmanages them otherwise.
void showEmsRows(int flag);
// The Options panel's rules 3 and 4 after a change of the Windows type or mode.
void applyWindowsRules();

// The token menus, the custom device toggles and their conflict status.
void fillComMenu(const TokenMenu &menu, const TokenTable &table, const char *configured);
void fillLptMenu(const TokenMenu &menu, bool direct_allowed, const char *configured);
void equalFirstLptEntries();
void createDeviceToggles();
// The token a menu's current entry stands for: its name, "" for none.
// false when the current entry is not one of the menu's (logged with the
// list's word: "names" or "LPT names").
bool chosenToken(const TokenMenu &menu, const TokenTable &table, const char *list, std::string *name);
void updateConflictStatus();
// The chosen custom devices, in toggle order.
std::vector<int> chosenDevices();

// The Drives panel's list, rebuilt from the record.
void fillDriveList();

// Services of the drive dialog.
void loadDriveDef(char letter, VexalDriveDef *definition);
void storeDriveDef(char letter, const VexalDriveDef *definition);
char getPersonalDrive();
void setPersonalDrive(char letter);
void checkDriveVolume(const char *description);

// Services of the key dialog.
const char *getShowMenuKey();
void setShowMenuKey(const char *text);
const char *getUnzoomKey();
void setUnzoomKey(const char *text);

// Service of the window-size dialog: the size limited to the scales' ranges,
// the scales moved there, Custom set.
void storeCustomSize(int width, int height);
