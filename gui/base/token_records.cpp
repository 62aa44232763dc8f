#include "token_records.h"

TokenButtons tokenButtons(bool root, int flags) {
  if (!root) return {};
  return {true, flags != TOKEN_DELETED, flags != 0, flags != 0, (flags & TOKEN_DELETED) == 0};
}

int commitToken(int flags, int devclass, const char *name, const char *description, const devInfo *info) {
  if (flags & TOKEN_DELETED) return (flags & TOKEN_NEW) ? 0 : VexalAdminDeleteToken(devclass, name);
  if (!description || !*description) description = name;
  return VexalAdminAddToken(devclass, name, description, info, (flags & TOKEN_NEW) ? 0 : 1);
}
