// The configuration window's panels: their build functions (called in this
// order by the window's build function) and the callbacks they share.
#pragma once

#include <X11/Intrinsic.h>

struct MaindialogContext;

void buildOptionsPanel(MaindialogContext *window);
void buildDevicesPanel(MaindialogContext *window);
void buildDrivesPanel(MaindialogContext *window);
void buildDisplayPanel(MaindialogContext *window);

// A panel form of the window; with help set its help callback asks for the
// current panel's topic.
Widget makePanelForm(MaindialogContext *window, const char *name, bool help);

// Help callback: the help topic of the current panel.
void panelHelp(Widget w, XtPointer client_data, XtPointer call_data);
// Callback of every control whose use is an edit.
void changedCallback(Widget w, XtPointer client_data, XtPointer call_data);
// A help callback asking for a fixed topic.
void addHelpTopic(Widget w, int topic);

// Switching to the Drives panel: Detach and Properties wait for a selection.
void drivesPanelShown(MaindialogContext *window);
