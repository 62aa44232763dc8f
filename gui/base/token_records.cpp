/*
 * Decides which editor actions a token's state permits, writes a pending change to the token
 * library, and picks the help topic for the token shown.
 */
#include "token_records.h"

TokenButtons tokenButtons(bool root, int flags) {
  // Without root the flags are not looked at.
  if (!root) return {};
  return {true, flags != TOKEN_DELETED, flags != 0, flags != 0, (flags & TOKEN_DELETED) == 0};
}

int commitToken(int flags, int devclass, const char *name, const char *description, const devInfo *info) {
  // A token that is both new and deleted was never stored, so there is nothing to remove and it
  // counts as success.
  if (flags & TOKEN_DELETED) return (flags & TOKEN_NEW) ? 0 : VexalAdminDeleteToken(devclass, name);
  // A null or empty description falls back to the token's name.
  if (!description || !*description) description = name;
  return VexalAdminAddToken(devclass, name, description, info, (flags & TOKEN_NEW) ? 0 : 1);
}

int tokenHelpTopic(int devclass, bool shown, int attachtype) {
  // Tested first, so a drive has its topic even when nothing is shown.
  if (devclass == ADM_CLASS_DOSDRIVE) return 24;
  if (!shown) return 0;
  bool vpippi = attachtype == ADM_ATTACH_VPIPPI;
  switch (devclass) {
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2: return vpippi ? 21 : 22;
    case ADM_CLASS_CUSTOM: return vpippi ? 15 : 23;
    case ADM_CLASS_PRINTER: return attachtype == ADM_ATTACH_SPOOLER ? 26 : 25;
    default: return 0;
  }
}
