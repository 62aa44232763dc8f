// The standard dialogs that every window of the program uses: the unsaved-
// changes question, "save as", the file and directory browsers, the queued
// message box and the yes/no question; the checks of the browsers' OK.
#pragma once

#include <X11/Intrinsic.h>

using PathChosen = void (*)(const char *path);
using DialogAnswer = void (*)();

// "You have not saved your configuration changes": Yes starts the program
// again without arguments, No hides the question.
void showConfirmQuit(Widget parent);
// The "save as" prompt; OK hands the name to saveasSave (asking first when a
// configuration of that name exists).
void showSaveas(Widget parent);
extern void (*saveasSave)(const char *name);
// A new file browser: the accepted path goes to chosen; cancelled (when given)
// runs on Cancel. Returns the file selection box.
Widget showBrowser(Widget parent, PathChosen chosen, DialogAnswer cancelled, const char *start_directory,
                   const char *preset);
void showDirbrowser(Widget parent, PathChosen chosen, const char *start_directory);
// Queued: shown at once when no message is pending, else after the pending
// ones. With the fatal-exit flag set, OK ends the program with status 1.
void showMessage(Widget parent, int type, int style, const char *text);
// A new yes/no question; the answers are program-wide (a new question replaces
// those of the one before).
void showQuestion(Widget parent, const char *text, DialogAnswer yes, DialogAnswer no);

// 0 when the path is usable, else -1 after an error box.
int checkFileOpen(Widget parent, const char *path, int open_flags);
int checkDirectory(Widget parent, const char *path);

// Sets the program's three fonts on a bulletin board's buttons, labels and text.
void setDialogFonts(Widget board);
