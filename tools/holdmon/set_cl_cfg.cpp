// name=data settings: the name from the catalogue's table, the data an unsigned
// number in C notation within the setting's limit.
#include "set_cl_cfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "holdmon_text.h"
#include "rlock/rlock.h"

namespace {

// A longer name is refused before the table is searched, so each setting name, a catalogue's
// replacement included, has to fit; opentable uses all nine.
constexpr size_t MAX_NAME = 9;
// The segment header's table sizes hold 16 signed bits.
constexpr uint32_t TABLE_LIMIT = 32767;

struct settingTexts {
  holdmonText name;
  holdmonText description;
  int option;
  uint32_t limit;
};

// Initialisers must match HOLDMON_SETTINGS: too many do not compile, and too few leave zeroed
// entries with null texts that the loops below would still visit.
constexpr settingTexts TEXTS[HOLDMON_SETTINGS] = {
    {{"SET_CFG100", "base"}, {"SET_CFG101", "segment attach address (0 = program selected)"},
     RLOPT_ATTACH_ADDR, 0xFFFFFFFFu},
    {{"SET_CFG102", "keys"}, {"SET_CFG103", "set the shared memory and lockset keys' LSW"},
     RLOPT_KEYS, 65535},
    {{"SET_CFG104", "opentable"}, {"SET_CFG105", "max number of open file table entries"},
     RLOPT_OPEN_ENTRIES, TABLE_LIMIT},
    {{"SET_CFG106", "filetable"}, {"SET_CFG107", "max number of file header table entries"},
     RLOPT_FHDR_ENTRIES, TABLE_LIMIT},
    {{"SET_CFG108", "hashtable"}, {"SET_CFG109", "max number of hashed file table entries"},
     RLOPT_HASH_CHAINS, TABLE_LIMIT},
    {{"SET_CFG110", "locktable"}, {"SET_CFG111", "max number of record lock table entries"},
     RLOPT_LOCK_ENTRIES, TABLE_LIMIT},
    {{"SET_CFG112", "reclocks"}, {"SET_CFG113", "max number of individual record locks"},
     RLOPT_RECLOCKS, 65535},
};

constexpr holdmonText MSG_ILLEGAL = {"SET_CFG1", "Illegal configuration string: '%1'\n"};
constexpr holdmonText MSG_NO_NAME = {"SET_CFG2", "No name supplied for '%1'.\n"};
constexpr holdmonText MSG_LONG_NAME = {"SET_CFG3", "The name in '%1' is too long.\n"};
constexpr holdmonText MSG_NO_DATA = {"SET_CFG4", "No data supplied for '%1'.\n"};
constexpr holdmonText MSG_UNKNOWN = {"SET_CFG5", "Unknown name: '%1'\n"};
constexpr holdmonText MSG_INVALID = {"SET_CFG7", "The data for '%1' is invalid.\n"};
constexpr holdmonText MSG_TOO_BIG = {"SET_CFG8", "The data for '%1' must be less than %2.\n"};

// Returns -1 so that a check can print and leave in one statement. Both values are passed for
// every message; one without %2 has no place for the limit, hence its default of 0.
int refuse_setting(const holdmonText &m, const char *what, unsigned long limit = 0) {
  holdmon_say(m, "%s%lu", what, limit);
  fputs("\n", stdout);
  return -1;
}

}  // namespace

// Built on the first call and then returned unchanged. The strings are static because the table
// holds pointers into them, so they have to live as long as it does.
const holdmonSetting *holdmon_settings() {
  static std::string names[HOLDMON_SETTINGS], descriptions[HOLDMON_SETTINGS];
  static holdmonSetting table[HOLDMON_SETTINGS];
  static bool loaded = false;
  if (!loaded) {
    for (int i = 0; i < HOLDMON_SETTINGS; ++i) {
      names[i] = holdmon_text(TEXTS[i].name);
      descriptions[i] = holdmon_text(TEXTS[i].description);
      // c_str() is taken after both strings have their final value, as a later assignment could
      // move the text.
      table[i] = {names[i].c_str(), descriptions[i].c_str(), TEXTS[i].option, TEXTS[i].limit};
    }
    loaded = true;
  }
  return table;
}

int _rlSetCLCfg(const char *text) {
  // The first '=' divides the text, so keys=1=2 has the data 1=2, which the check of the end
  // refuses.
  const char *equals = strchr(text, '=');
  if (!equals) return refuse_setting(MSG_ILLEGAL, text);
  const std::string name(text, static_cast<size_t>(equals - text));
  const char *data = equals + 1;
  if (name.empty()) return refuse_setting(MSG_NO_NAME, text);
  if (name.size() > MAX_NAME) return refuse_setting(MSG_LONG_NAME, text);
  if (!*data) return refuse_setting(MSG_NO_DATA, name.c_str());
  const holdmonSetting *settings = holdmon_settings();
  const holdmonSetting *s = nullptr;
  for (int i = 0; i < HOLDMON_SETTINGS && !s; ++i)
    if (name == settings[i].name) s = &settings[i];
  if (!s) return refuse_setting(MSG_UNKNOWN, name.c_str());
  // strtoull takes signs and blanks; the data is digits from its start.
  if (*data < '0' || *data > '9') return refuse_setting(MSG_INVALID, name.c_str());
  char *end = nullptr;
  // Cleared because strtoull sets errno on overflow but leaves it alone on success.
  errno = 0;
  // Base 0 reads C notation: 0x1F is 31, 010 is 8, and 08 stops at the 8, which the next line
  // refuses.
  const unsigned long long value = strtoull(data, &end, 0);
  if (*end != '\0') return refuse_setting(MSG_INVALID, name.c_str());
  // The limit itself is accepted: keys=65535 passes and keys=65536 is refused.
  if (errno == ERANGE || value > s->limit) return refuse_setting(MSG_TOO_BIG, name.c_str(), s->limit);
  rlockOption option = {s->option, static_cast<uintptr_t>(value)};
  if (rlockSetOption(&option) < 0) return refuse_setting(MSG_INVALID, name.c_str());
  return 0;
}
