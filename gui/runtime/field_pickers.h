// Helpers that fill fields of the configuration window: free drive letters in
// a label, the file browser for a path field, the CD-ROM device menu and the
// mounting of a CD.
#pragma once

#include <Xm/Xm.h>

// The first free letter from `from` ('+': the CD-ROM start letter) to `to`,
// shown upper case in the label and returned; '-' and the bell when none.
char firstFreeLetter(Widget label, char from, char to);
// The next free letter from the label's letter plus the step within [from, to],
// shown and returned; '-' and the bell when none.
char nextFreeLetter(Widget label, int step, char from, char to);

// Opens the file browser for the text field: in the directory of the path it
// holds (preset), else in the personal drive's path.
void browseForField(Widget field, void (*chosen)(const char *path));

// Lists only block special files in the file selection box and hides its filter.
void setDeviceSearch(Widget file_selection_box);
// Fills the option menu with the "/dev/cdrom*" devices and "Other...". 1, or 0
// after an errno box.
int initCdromMenu(Widget option_menu, Widget pulldown, int *changed, const char *current,
                  XtCallbackProc other_callback, XtCallbackProc device_callback);
// Replaces *stored by a copy of the current entry's label (XtFree the old); 1 on success.
int readChosenDevice(Widget option_menu, char **stored);
// Mounting and unmounting with the helper; 1 on success, else 0 after the
// message (when given) in an error box.
int mountCD(Widget parent, const char *device, const char *directory, const char *message);
int unmountCD(Widget parent, const char *device, const char *directory, const char *message);
