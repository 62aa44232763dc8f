// The device editor's small dialogs: the new token's name (and attach type),
// a hexadecimal range, and one line of text. Each is built on first use, kept
// for the program's life and re-armed at each use; one of each is open at a
// time. All are full application modal and hidden when they finish.
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>

using NewTokenChosen = void (*)(void *client, const char *name, int devclass, int attachtype);
using NewTokenCancelled = void (*)(void *client);
// Asks for a token name of the class (0-4): a drive token (attach type 2) or a
// spooler printer token (3) without a choice, a COM or custom token direct (0)
// or vpippi (1). A name without any word runs cancelled.
void showNewtokendialog(Widget parent, int devclass, NewTokenChosen chosen, void *chosen_client,
                        NewTokenCancelled cancelled, void *cancelled_client);

// The OK callbacks of the range dialog and the prompt answer whether they took
// the text: a refused text keeps the dialog open.
using RangeEntered = bool (*)(void *client, const char *range);
// Asks for a range within [min, max]; OK hands "%5x - %5x" (lower, upper).
void showRangedialog(Widget parent, const char *label, uint32_t min, uint32_t max, RangeEntered entered,
                     void *client);

using PromptEntered = bool (*)(void *client, const char *word);
using PromptCancelled = void (*)();
// Asks for one word (the first of the typed text); an empty one is refused
// with "Invalid Items.".
void showPrompt(Widget parent, const char *label, PromptEntered entered, void *client, PromptCancelled cancelled);
// The prompt's box while it is built (error boxes of the callers go over it).
Widget promptBox();
