// The two dialogs of the Display panel: the key dialog "speckey" and the
// Windows 3.1 window-size dialog "resize".
#pragma once

#include <X11/Intrinsic.h>

// Selectors of the key the dialog edits.
constexpr int SPECKEY_SHOW_MENU = 47;  // showmenukey
constexpr int SPECKEY_UNZOOM = 30;     // unzoomkey (any other value)

// Shows the key dialog for the selected key with the title and message (the
// fourth argument is not used). OK stores the chosen key when it differs.
void showSpeckey(Widget parent, const char *title, const char *message, const char *unused, int selector);

// Shows the window-size dialog with a drawing area of width by height; OK
// hands the area's size to storeCustomSize. Returns the dialog.
Widget showResize(Widget parent, int width, int height);

// The custom device detail viewer over the window's device row column.
constexpr int DETAIL_VIEW_ALL = 1;
constexpr int DETAIL_VIEW_ATTACHED = 2;
constexpr int DETAIL_VIEW_AVAILABLE = 3;
void showDetaildialog(Widget parent, Widget devices);
// Empties the list, then adds the label of every device toggle of the view and
// keeps the list position's toggle.
void fillDeviceDetailList(Widget devices, Widget list, int view);
// Writes the detail text of the device at the list position into the text.
void deviceDetailText(int position, Widget text);

// The drive dialog "devprop": add mode (the letter is not used) or the drive
// of the letter. Every opening builds a new dialog; returns it.
Widget showDevprop(Widget parent, const char *title, int add, char letter);
