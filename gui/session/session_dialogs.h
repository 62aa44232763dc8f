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
