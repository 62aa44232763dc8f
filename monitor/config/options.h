// The option words of the command line: the option table and the device
// attach list.
#pragma once

#include <cstdint>

struct OptRecord {
  char letter;
  char flag;    // '=' may be given, '#' refused, '@' ignored; '+'/'-' once given
  char *value;  // text after the letter; for 'a' the attach list
  int32_t number;
};
static_assert(sizeof(OptRecord) == 12, "option record is three words");

constexpr int OPT_COUNT = 28;
constexpr int ATTACH_LIST_MAX = 1000;

extern OptRecord opt_table[OPT_COUNT];
extern char attach_list[ATTACH_LIST_MAX + 1];

// Back to the initial table and an empty attach list.
void reset_opt_table();
int find_opt(char letter, const OptRecord *table);
// The record of a letter (always present for the table's letters).
OptRecord &opt(char letter);
// Given with either sign, with '+', with '-'.
bool opt_given(char letter);
bool opt_plus(char letter);
bool opt_minus(char letter);
const char *opt_value(char letter);

int scan_opts(int argc, char **argv, OptRecord *table, bool override);
int a_validate(char *word, OptRecord *table, bool override);
void set_opt(int index, char sign, char *value, int32_t number, OptRecord *table, bool override);
void a_add_item(const char *item, char *list, bool override);
char *a_find_item(const char *name, char *list);
void a_cut_item(char *position);
// Splits the "-k" value into the session's user part and name.
void split_config_arg(const char *text);
// Examines argv[0] and the option words; advances *argc/*argv past them.
int scan_cargs(int *argc, char ***argv, const char **short_name);
