#include "token_tables.h"

#include <cstring>

#include "vexalconfig.h"

int readTokenTable(TokenTable *table, int devclass, bool with_records) {
  freeTokenTable(table);
  int r = VexalAdminGetTokens(devclass, &table->names, &table->descriptions, &table->count);
  if (r != 0) {
    *table = TokenTable();
    return r;
  }
  if (!with_records) return 0;
  for (int i = 0; i < table->count; ++i) {
    devInfo *info = VexalAdminGetTokenInfo(devclass, table->names[i]);
    if (!info) return admErrno;
    table->records.push_back(info);
  }
  return 0;
}

void freeTokenTable(TokenTable *table) {
  if (table->names) freeStringArray(table->names, table->count);
  if (table->descriptions) freeStringArray(table->descriptions, table->count);
  for (devInfo *info : table->records) VexalAdminFreeDevInfo(info);
  *table = TokenTable();
}

int findToken(const TokenTable &table, const char *name) {
  for (int i = 0; name && i < table.count; ++i)
    if (strcmp(table.names[i], name) == 0) return i;
  return -1;
}

int findTokenByDescription(const TokenTable &table, const char *description) {
  for (int i = 0; description && i < table.count; ++i)
    if (strcmp(table.descriptions[i], description) == 0) return i;
  return -1;
}

std::string tokenMenuLabel(const char *description) {
  return std::string(description ? description : "").substr(0, TOKEN_MENU_LABEL_MAX);
}

bool rootOnly(const devInfo *info) { return info && info->useraccess == ADM_ACCESS_ROOT; }
