// The standard error boxes (error type, full application modal, shown through
// the queued message box).
#pragma once

#include <X11/Intrinsic.h>

// "<text>: <system text of errno>".
void errnoBox(Widget parent, const char *text);
// The configuration library's text of a CFG code.
void cfgErrorBox(Widget parent, int code);
// "<text>: <last exit status>".
void exitStatusBox(Widget parent, const char *text);
// "Error: unable to display help." with the flag set, else "No help available."
void helpErrorBox(int flag);
// An error box with the text.
void errorBox(Widget parent, const char *text);
