// The Devices panel's token menus (COM and LPT ports) and custom device
// toggles: filled from the token tables, read back by the identity of each
// entry, and the conflict status of the chosen devices.
//
// Every entry is recorded with the token it stands for, so that two tokens
// whose descriptions agree in the 35 characters a label shows are never taken
// for one another.
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/device_conflicts.h"
#include "base/gui_text.h"
#include "binding.h"
#include "maindialog.h"
#include "runtime/dialog_runtime.h"
#include "runtime/widget_helpers.h"
#include "vexaldiag.h"

namespace {

void entryChosen(Widget entry, XtPointer, XtPointer) {
  WindowScope scope(entry);
  if (!scope.window()) return;
  Widget menu = nullptr;
  // The user data of an entry is the option menu it belongs to, so one callback can serve all the
  // menus.
  XtVaGetValues(entry, XmNuserData, &menu, nullptr);
  markChanged();
  if (menu) setMenuHistory(menu, entry);
}

// The menu's first entry stands for the token (-1: no device) and is current.
void takeFirstEntry(const TokenMenu &menu, int token) {
  // The first button exists before the menu is filled, so it receives here the user data, callback
  // and record that addEntry gives to a new button.
  XtVaSetValues(menu.first, XmNuserData, menu.menu, nullptr);
  XtAddCallback(menu.first, XmNactivateCallback, entryChosen, nullptr);
  binding.menuEntries.push_back({menu.menu, menu.first, token});
  setMenuHistory(menu.menu, menu.first);
}

// The widget is named after the token, while its label may be shortened. The record pushed at the
// end, not the label, is what chosenToken reads back.
Widget addEntry(const TokenMenu &menu, const TokenTable &table, int token) {
  std::string label = tokenMenuLabel(table.descriptions[token]);
  XmString s = makeXmString(label.c_str());
  Widget entry = XtVaCreateManagedWidget(table.names[token], xmPushButtonWidgetClass, menu.pane, XmNlabelString, s,
                                         XmNuserData, menu.menu, nullptr);
  XmStringFree(s);
  // Ties the entry to the current window, for the WindowScope that entryChosen opens on it.
  saveContext(entry, currentWindow());
  XtAddCallback(entry, XmNactivateCallback, entryChosen, nullptr);
  binding.menuEntries.push_back({menu.menu, entry, token});
  return entry;
}

// Without a configured name nothing matches, so the menu stays on its first entry.
bool isConfigured(const TokenTable &table, int token, const char *configured) {
  return configured && strcmp(table.names[token], configured) == 0;
}

void deviceToggled(Widget toggle, XtPointer, XtPointer) {
  WindowScope scope(toggle);
  if (!scope.window()) return;
  updateConflictStatus();
  markChanged();
}

std::vector<ChosenDevice> chosenRecords() {
  std::vector<ChosenDevice> chosen;
  for (int i : chosenDevices()) chosen.push_back({binding.custom.names[i], binding.custom.records[i]});
  return chosen;
}

}  // namespace

// The first entry means no device here, and each token gets an entry of its own. A configured name
// that is not in the table leaves "no device" current.
void fillComMenu(const TokenMenu &menu, const TokenTable &table, const char *configured) {
  takeFirstEntry(menu, -1);
  for (int i = 0; i < table.count; ++i) {
    Widget entry = addEntry(menu, table, i);
    if (isConfigured(table, i, configured)) setMenuHistory(menu.menu, entry);
  }
}

// The first printer allowed takes over the existing first button, and the others get new entries.
// If printer 0 attaches directly and that is not allowed, printer 1 gets the first button with
// token 1, and printer 2 a new entry. The recorded token is always the table index, not the
// position in the menu.
void fillLptMenu(const TokenMenu &menu, bool direct_allowed, const char *configured) {
  const TokenTable &printers = binding.printers;
  bool first = true;
  for (int i = 0; i < printers.count; ++i) {
    if (!direct_allowed && printers.records[i]->attachtype == ADM_ATTACH_DIRECT) continue;
    if (first) {
      setLabelText(menu.first, tokenMenuLabel(printers.descriptions[i]).c_str());
      takeFirstEntry(menu, i);
      first = false;
      continue;
    }
    Widget entry = addEntry(menu, printers, i);
    if (isConfigured(printers, i, configured)) setMenuHistory(menu.menu, entry);
  }
  // No printer was left to offer, so the first entry keeps its label and stands for no device.
  if (first) takeFirstEntry(menu, -1);
}

void equalFirstLptEntries() {
  MaindialogContext *w = currentWindow();
  equalWidths(3, w->lpt[0].menu.first, w->lpt[1].menu.first, w->lpt[2].menu.first);
}

// Looks for the record that has both this menu and its current button. A token of -1 yields an
// empty name and still returns true, since no device is a valid choice. False means that no record
// matched; the name is then left untouched.
bool chosenToken(const TokenMenu &menu, const TokenTable &table, const char *list, std::string *name) {
  Widget current = nullptr;
  XtVaGetValues(menu.menu, XmNmenuHistory, &current, nullptr);
  for (const TokenMenuEntry &e : binding.menuEntries) {
    if (e.menu != menu.menu || e.button != current) continue;
    *name = e.token >= 0 && e.token < table.count ? table.names[e.token] : "";
    return true;
  }
  // The label is fetched only for the message. XtFree accepts null, so no test is needed.
  char *label = current ? labelText(current) : nullptr;
  VEXAL_DIAG_ERROR("Could not find %s in the %s list.\n", label ? label : "", list);
  XtFree(label);
  return false;
}

// Toggles are appended in table order, so an index in deviceToggles is also an index in the custom
// table. This requires deviceToggles to be empty beforehand, and chosenDevices relies on the
// match.
void createDeviceToggles() {
  MaindialogContext *w = currentWindow();
  const TokenTable &custom = binding.custom;
  for (int i = 0; i < custom.count; ++i) {
    std::string label = custom.descriptions[i];
    // A device for root only gets the unavailable note after its description, but its toggle is
    // still created so the indexes stay aligned.
    if (rootOnly(custom.records[i])) label += std::string(" ") + guiText.GUI_UNAVAIL_STATUS_MSG;
    XmString s = makeXmString(label.c_str());
    Widget toggle = XtVaCreateManagedWidget(custom.names[i], xmToggleButtonWidgetClass, w->devicesList,
                                            XmNlabelString, s, XmNhighlightThickness, 0, nullptr);
    XmStringFree(s);
    saveContext(toggle, w);
    XtAddCallback(toggle, XmNvalueChangedCallback, deviceToggled, nullptr);
    binding.deviceToggles.push_back(toggle);
  }
}

// Returns table indexes in ascending order. With toggles 0 and 2 set, the result is 0, 2.
std::vector<int> chosenDevices() {
  std::vector<int> chosen;
  for (size_t i = 0; i < binding.deviceToggles.size(); ++i)
    if (XmToggleButtonGetState(binding.deviceToggles[i])) chosen.push_back(static_cast<int>(i));
  return chosen;
}

void updateConflictStatus() {
  MaindialogContext *w = currentWindow();
  std::vector<ChosenDevice> chosen = chosenRecords();
  setLabelText(w->devicesStatusLabel,
               conflictStatusText(chosen, guiText.GUI_DEVICES_STATUS_MSG, guiText.GUI_MULTI_CONFLICT_MSG).c_str());
  // Rings at full volume on each update that finds a conflict, so also when a further toggle
  // changes while one remains.
  if (anyConflict(chosen)) XBell(XtDisplay(w->maindialog), 100);
}
