// The device definition editor "tokendialog": the tokens of the printer, COM1,
// COM2, custom and DOS drive classes, shown, edited, saved, copied, deleted
// and created through the token writer. Only root edits.
#pragma once

#include <X11/Intrinsic.h>

using TokenSelected = void (*)(void *client, const char *name, const char *description);
using TokenCancelled = void (*)(void *client);

// Builds and shows a new dialog over the parent on the printer class. With
// selected, Close hands it the shown token's name and description (the name
// when it has none); cancelled runs when the dialog is left without saving.
// With select set no class is shown first and the class buttons, the token
// menus and the token buttons stay insensitive. Returns the dialog.
Widget showTokendialog(Widget parent, int select, TokenSelected selected, void *selected_client,
                       TokenCancelled cancelled, void *cancelled_client);
