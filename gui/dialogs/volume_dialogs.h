// The virtual disk dialogs: "partdialog" creates a volume file of a chosen size
// or changes the others' access to an existing one; "vdiskdialog" lists the DOS
// drive tokens and offers create, modify and delete for their volume files.
#pragma once

#include <X11/Intrinsic.h>

using VolumeDone = void (*)();

// Shows partdialog for the volume path (modify set: only the permissions);
// done runs after a successful create or modify.
void showPartdialog(Widget parent, const char *path, int modify, VolumeDone done);
// Fills and shows vdiskdialog.
void showVdiskdialog(Widget parent);
