// The device tokens the configuration window offers: one table per token class
// (printers, COM1, COM2, custom devices, DOS drives), in tokens-file order,
// with the detail record of each token where the window needs it.
#pragma once

#include <string>
#include <vector>

#include "vexaladmin.h"

struct TokenTable {
  char **names = nullptr;
  char **descriptions = nullptr;
  int count = 0;
  std::vector<devInfo *> records;  // one per token when read with records
};

// Reads the class's tokens (and with records, each token's detail record);
// the table is emptied first. 0, or the ADM code of the failing read (a
// record's code is admErrno's).
int readTokenTable(TokenTable *table, int devclass, bool with_records);
void freeTokenTable(TokenTable *table);

// Index of the token of that name, or -1.
int findToken(const TokenTable &table, const char *name);
// Index of the first token with that description, or -1.
int findTokenByDescription(const TokenTable &table, const char *description);

// A menu entry's label: the description cut to 35 characters.
constexpr size_t TOKEN_MENU_LABEL_MAX = 35;
std::string tokenMenuLabel(const char *description);

// A record that only root may use.
bool rootOnly(const devInfo *info);
