// Small builders of the configuration window's widgets: frames with their
// headings, buttons, toggles, fields, arrows, option menus, and their places
// in a form.
#pragma once

#include <Xm/Xm.h>

// A frame (etched in) and its heading, a label gadget in the bold label font.
Widget makeFrame(Widget parent, const char *name);
Widget frameHeading(Widget frame, const char *name, const char *text);
// The frame's work area: a form.
Widget frameForm(Widget frame, const char *name);

Widget makeLabel(Widget parent, const char *name, const char *text);
Widget makeButton(Widget parent, const char *name, const char *text);
// A toggle without highlight border; one-of-many when radio is set.
Widget makeToggle(Widget parent, const char *name, const char *text, bool radio = false);
Widget makeTextField(Widget parent, const char *name, int columns);
// A 20 by 20 arrow button pointing up or down.
Widget makeArrow(Widget parent, const char *name, bool up);
// A row column; a radio one when radio is set.
Widget makeRowColumn(Widget parent, const char *name, unsigned char orientation, bool radio = false);

// An option menu labelled `label` on a new pulldown named `pane_name`.
Widget makeOptionMenu(Widget parent, const char *name, const char *label, const char *pane_name, Widget *pane);
// A push button entry of a pulldown.
Widget makeMenuEntry(Widget pane, const char *name, const char *label);

// Places a child of a form below `above` (the form's top when nullptr) and
// right of `left` (the form's left side when nullptr).
void placeIn(Widget w, Widget above, Widget left, int top_offset = 5, int left_offset = 5);
// Stretches a child of a form to the form's right side.
void stretchRight(Widget w, int offset = 5);
