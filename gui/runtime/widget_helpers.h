// Small helpers for text fields, labels, lists and option menus.
#pragma once

#include <Xm/Xm.h>

// Set while a configuration is being loaded into the window: the numeric
// fields then accept every change.
extern int loadingConfig;

// Adds the step to the number a label or text field shows; outside [min, max]
// it rings the bell and changes nothing.
void stepValue(Widget w, int step, int min, int max);
// The modify-verify callback of the numeric fields: digits only, and the
// resulting number within [min, max]; a refused change rings the bell.
void digitsVerify(Widget w, XmTextVerifyCallbackStruct *verify, int min, int max);
// Gives every widget the width of the widest.
void equalWidths(int count, ...);
// The selected item's text (a new string, XtFree it) when exactly one is
// selected, else nullptr.
char *selectedItemText(Widget list);
// A managed scrolled list of browse selection with that many visible items
// (its scrolled window is its parent).
Widget makeBrowseList(Widget parent, const char *name, int visible_items);
// Inserts the item before the first item whose text is not smaller (byte order).
void addSortedItem(Widget list, const char *item);
// All text segments of the compound string joined, in a new string (XtFree it),
// or nullptr.
char *xmStringToText(XmString s);
// Makes the button the option menu's current entry and stores it as the
// userData of the menu's pulldown.
void setMenuHistory(Widget option_menu, Widget button);
// The text a label or a label gadget shows (a new string, XtFree it).
char *labelText(Widget label);
// Exchanges the widget's foreground and background colours.
void swapColors(Widget w);
// Sets a label's text.
void setLabelText(Widget label, const char *text);
