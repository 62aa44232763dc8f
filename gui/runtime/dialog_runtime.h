// The dialog pattern's run-time support: records attached to widgets, showing
// a dialog, font lists.
//
// Each dialog is a build function (widget names are X resource names), a create
// function named "show" and the interface name, and callbacks. Dialogs with
// per-use state allocate a dialogContext, attach it to each widget they create
// with saveContext, and every callback fetches it with getContext.
#pragma once

#include <Xm/Xm.h>

#include <cstddef>

// The widgets of one interface in creation order, then its own words.
struct dialogContext {
  Widget *widgets;
  int widgetCount;
  void *words;  // interface-specific (parent, flags, labels)
};

// Attaches the record to the widget under the program's context key and removes
// the association when the widget is destroyed. 0, or -1.
int saveContext(Widget w, void *record);
// The record attached to the widget, or nullptr.
void *getContext(Widget w);
// Attaches the record to the widget, every descendant and every popup below it.
void attachContextToTree(Widget root, void *record);
// Destroy callback: frees its client data from a 0 ms timer, after the destroy.
void freeContextLater(Widget w, XtPointer client_data, XtPointer call_data);
// A new zeroed record of the size. With keep set the block is handed out again
// by the next call (no caller keeps one).
void *allocContext(size_t size, int keep);

// Shows the widget's dialog: for a dialog shell manages its first rectangle
// child of a class other than the core class, else pops the shell up with the
// grab kind. 0, or -1 when the widget has no shell.
int showDialog(Widget w, XtGrabKind grab);

// The font list of the font name, converted on the top-level shell.
XmFontList getFontList(const char *font_name);

// A compound string of the text (the caller frees it with XmStringFree).
XmString makeXmString(const char *text);
// A dialog shell named name + "_shell" of the parent, title name, unit type
// pixels, deleted on close by being hidden (the Parts' standard shell).
Widget makeDialogShell(Widget parent, const char *name);
