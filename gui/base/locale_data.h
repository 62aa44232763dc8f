// The locale data file "localedata" of the installed-files directory: one
// locale a line (name, country, two DOS code pages, the Windows code set, the
// number of keyboards and their names), "#" lines are comments. Record 0
// stands for no locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char LOCALE_DATA_FILE[] = "localedata";
constexpr int LOCALE_NAME_SIZE = 28;  // at most 27 characters
constexpr int LOCALE_KEYBOARD_SIZE = 10;  // at most 9 characters
constexpr int LOCALE_KEYBOARDS = 3;
// A data line longer than this is not a locale (the reader's line buffer).
constexpr int LOCALE_LINE_MAX = 255;

struct localeRecord {
  char name[LOCALE_NAME_SIZE];  // "_" shown as a space
  int32_t country;
  int32_t codepage;
  int32_t second_codepage;
  int32_t win_codeset;
  int32_t num;  // keyboard names kept, at most LOCALE_KEYBOARDS
  char keyboards[LOCALE_KEYBOARDS][LOCALE_KEYBOARD_SIZE];
};
static_assert(sizeof(localeRecord) == 80, "localeRecord is 28 name bytes, five words and three keyboard slots");

// One data line (without its newline) into the record: 1 for a locale, 0 for
// a comment or an empty line, -1 for a line that is no locale (why tells).
int parseLocaleLine(const std::string &line, localeRecord *record, std::string *why);

// Every locale of the file in file order; each skipped line is logged with its
// number and reason and counted in *skipped (when given). -1 when the file
// cannot be opened.
int readLocaleData(const char *path, std::vector<localeRecord> *table, int *skipped);

// The keyboard names that the defaults file and the keyboard program accept:
// 1-9 characters from letters, digits, ':', '/', '.', '_' and '-'.
bool validKeyboardName(const std::string &name);
