// The editor's state of a shown token (new, modified, marked for deletion),
// the token buttons it allows, and committing a token to the database.
#pragma once

#include <cstdint>

#include "vexaladmin.h"

enum : int { TOKEN_NEW = 1, TOKEN_MODIFIED = 2, TOKEN_DELETED = 4 };

// The userData of a token button in the editor, freed with the button.
struct tokenRecord {
  int32_t flags;      // TOKEN_NEW, TOKEN_MODIFIED, TOKEN_DELETED
  char *description;  // may be null
  devInfo *info;      // owned
};
static_assert(sizeof(tokenRecord) == 4 + 2 * sizeof(void *), "tokenRecord is three words");

// New, Delete, Undo, Save and Save As by the flags of the shown token.
struct TokenButtons {
  bool newToken, remove, undo, save, saveAs;
};
// Only root edits; Save and Undo need changes, Delete any token not only
// marked for deletion, Save As one not marked.
TokenButtons tokenButtons(bool root, int flags);

// Saves (or deletes) the token as its flags say: a token marked for deletion
// is deleted (one never saved needs nothing); any other is added, replacing
// the saved one unless it is new. An empty description becomes the name.
// 0 or the token library's code.
int commitToken(int flags, int devclass, const char *name, const char *description, const devInfo *info);

// The help topic of the editor's Help button for the shown token (shown
// false: none is), or 0 when there is none to show.
int tokenHelpTopic(int devclass, bool shown, int attachtype);
