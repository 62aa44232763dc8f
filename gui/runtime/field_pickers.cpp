/*
 * Helps dialogs fill in drive letters, paths and devices. The letter functions show a free letter
 * in a label, or ring the bell when none is left. browseForField opens the file browser near the
 * path already typed, and setDeviceSearch makes a file selection box list block devices only. For
 * CD-ROMs, initCdromMenu fills an option menu from /dev and readChosenDevice later takes the
 * choice back from the label of the menu's current entry.
 */
#include "field_pickers.h"

#include <Xm/FileSB.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app_state.h"
#include "base/cdrom_mount.h"
#include "dialog_runtime.h"
#include "base/drive_letters.h"
#include "error_boxes.h"
#include "dialogs/standard_dialogs.h"
#include "widget_helpers.h"

namespace {

// The label shows the letter; the bell rings when there is none.
char showLetter(Widget label, char letter) {
  // The label keeps its old letter, and the caller can tell from the returned value.
  if (letter == NO_FREE_LETTER) {
    XBell(XtDisplayOfObject(label), 0);
    return letter;
  }
  char text[2] = {letter, '\0'};
  setLabelText(label, text);
  return letter;
}

constexpr int kDeviceLabelMax = 35;

// The client data is the caller's changed flag and may be null. The option menu comes from the
// button's user data, where addDeviceEntry put it.
void deviceChosen(Widget w, XtPointer client_data, XtPointer) {
  int *changed = static_cast<int *>(client_data);
  if (changed) *changed = 1;
  Widget option_menu = nullptr;
  XtVaGetValues(w, XmNuserData, &option_menu, nullptr);
  if (option_menu) setMenuHistory(option_menu, w);
}

Widget addDeviceEntry(Widget pulldown, Widget option_menu, const std::string &device, int *changed,
                      XtCallbackProc device_callback) {
  std::string label = device.substr(0, kDeviceLabelMax);
  XmString s = makeXmString(label.c_str());
  Widget b = XtVaCreateManagedWidget(label.c_str(), xmPushButtonWidgetClass, pulldown, XmNlabelString, s,
                                     XmNuserData, option_menu, nullptr);
  XmStringFree(s);
  // Xt runs callbacks in the order they were added, so the flag and the menu are up to date when
  // device_callback runs.
  XtAddCallback(b, XmNactivateCallback, deviceChosen, changed);
  if (device_callback) XtAddCallback(b, XmNactivateCallback, device_callback, changed);
  return b;
}

// Search procedure of the device box: the block special files of the directory.
void blockDeviceSearch(Widget box, XtPointer search_data) {
  // This replaces Motif's own search, so it has to fill the list and report through
  // XmNdirectoryValid and XmNlistUpdated itself.
  auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(search_data);
  char *dir = xmStringToText(cbs->dir);
  Widget list = XmFileSelectionBoxGetChild(box, XmDIALOG_LIST);
  XmListDeleteAllItems(list);
  DIR *d = dir ? opendir(dir) : nullptr;
  if (!d) {
    XtVaSetValues(box, XmNdirectoryValid, False, nullptr);
    XtFree(dir);
    return;
  }
  while (struct dirent *e = readdir(d)) {
    char path[1024];
    // Adds a slash only where the directory lacks one: "/dev" and "sr0" give "/dev/sr0". opendir
    // fails on an empty name, so dir has a last character here. Paths that don't fit are skipped.
    if (snprintf(path, sizeof path, "%s%s%s", dir, dir[strlen(dir) - 1] == '/' ? "" : "/", e->d_name) >=
        static_cast<int>(sizeof path))
      continue;
    struct stat st;
    // stat follows symbolic links, so a link to a block device is listed too.
    if (stat(path, &st) == 0 && S_ISBLK(st.st_mode)) addSortedItem(list, path);
  }
  closedir(d);
  XtFree(dir);
  XtVaSetValues(box, XmNdirectoryValid, True, XmNlistUpdated, True, nullptr);
}

}  // namespace

char firstFreeLetter(Widget label, char from, char to) { return showLetter(label, freeLetterFrom(from, to)); }

char nextFreeLetter(Widget label, int step, char from, char to) {
  char *shown = labelText(label);
  // An empty label starts the search from 'A'.
  char current = shown && *shown ? shown[0] : 'A';
  XtFree(shown);
  return showLetter(label, nextFreeLetterAfter(current, step, from, to));
}

void browseForField(Widget field, void (*chosen)(const char *path)) {
  char *text = XmTextGetString(field);
  std::string path = text ? text : "";
  XtFree(text);
  if (!path.empty()) {
    // Keeps everything up to the last slash: "/data/c.img" gives "/data/". A name without a slash
    // gives an empty string, passed on as null.
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    showBrowser(orlamo.topLevel, chosen, nullptr, dir.empty() ? nullptr : dir.c_str(), path.c_str());
    return;
  }
  const char *personal = personalDrivePath();
  bool useDefault = !personal || strcmp(personal, "/") == 0;
  showBrowser(orlamo.topLevel, chosen, nullptr, useDefault ? nullptr : personal, nullptr);
}

void setDeviceSearch(Widget box) {
  XtVaSetValues(box, XmNfileSearchProc, blockDeviceSearch, nullptr);
  // blockDeviceSearch uses only the directory and ignores the pattern, so the filter field would
  // have no effect.
  XtUnmanageChild(XmFileSelectionBoxGetChild(box, XmDIALOG_FILTER_LABEL));
  XtUnmanageChild(XmFileSelectionBoxGetChild(box, XmDIALOG_FILTER_TEXT));
}

int initCdromMenu(Widget option_menu, Widget pulldown, int *changed, const char *current,
                  XtCallbackProc other_callback, XtCallbackProc device_callback) {
  DIR *d = opendir("/dev");
  if (!d) {
    errnoBox(orlamo.topLevel, "Failed to open device directory - cdrom devices will not be usable!");
    return 0;
  }
  std::vector<std::string> devices;
  while (struct dirent *e = readdir(d))
    if (strncmp(e->d_name, "cdrom", 5) == 0) devices.push_back(std::string("/dev/") + e->d_name);
  closedir(d);
  Widget chosen = nullptr;
  for (const std::string &device : devices) {
    Widget b = addDeviceEntry(pulldown, option_menu, device, changed, device_callback);
    // With no current device the first one found is chosen, otherwise the one that equals it.
    if (!chosen && (!current || !*current || device == current)) chosen = b;
  }
  // A configured device that was not found in /dev still gets an entry and is selected, so the
  // setting is not lost.
  if (current && *current && std::find(devices.begin(), devices.end(), current) == devices.end())
    chosen = addDeviceEntry(pulldown, option_menu, current, changed, device_callback);
  XmString s = makeXmString("Other...");
  // The user data is the number 1, not a widget, so deviceChosen must not be added to this button.
  Widget other = XtVaCreateManagedWidget("Other...", xmPushButtonWidgetClass, pulldown, XmNlabelString, s,
                                         XmNuserData, reinterpret_cast<XtPointer>(intptr_t{1}), nullptr);
  XmStringFree(s);
  if (other_callback) XtAddCallback(other, XmNactivateCallback, other_callback, changed);
  if (chosen) setMenuHistory(option_menu, chosen);
  return 1;
}

int readChosenDevice(Widget option_menu, char **stored) {
  Widget current = nullptr;
  XtVaGetValues(option_menu, XmNmenuHistory, &current, nullptr);
  if (!current || !stored) return 0;
  char *text = labelText(current);
  if (!text) return 0;
  // The old string is released with XtFree, so *stored must be null or come from Xt's allocator.
  // The caller then owns the new one. When 0 is returned, *stored is untouched.
  XtFree(*stored);
  *stored = text;
  return 1;
}

int mountCD(Widget parent, const char *device, const char *directory, const char *message) {
  if (mountCdrom(device, directory)) return 1;
  // A null message makes the failure silent; the caller still gets 0.
  if (message) errorBox(parent, message);
  return 0;
}

int unmountCD(Widget parent, const char *device, const char *directory, const char *message) {
  if (unmountCdrom(device, directory)) return 1;
  if (message) errorBox(parent, message);
  return 0;
}
