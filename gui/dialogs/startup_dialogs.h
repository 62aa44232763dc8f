// Editing the DOS startup files: the edit sequence (create or view questions,
// the edit child) and the startup files dialog of the administration.
#pragma once

#include <X11/Intrinsic.h>

// The whole edit of the kind's file (the path for kind 5); boxes go over parent.
void editStartup(Widget parent, int kind, const char *path);
// 1 when the kind's file can be edited by this user (it exists, or root).
int canEditSystemFile(int kind);
// Creates the current startup path (exclusively) and edits it.
void CreateFile();
// The "Startup Files" dialog with the two system-wide files.
void showStartupdialog(Widget parent);
