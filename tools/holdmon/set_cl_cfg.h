// Configuration settings given as name=data on the command line.
#pragma once

#include <cstdint>

struct holdmonSetting {
  const char *name;         // catalogue text, default in the table
  const char *description;  // catalogue text
  int option;               // rlockSetOption id
  uint32_t limit;           // largest data accepted
};
constexpr int HOLDMON_SETTINGS = 7;

// The settings table, its names and descriptions from the catalogue.
const holdmonSetting *holdmon_settings();
// Applies one "name=data" to the record-lock configuration. 0, or -1 after the
// reason was printed.
int _rlSetCLCfg(const char *text);
