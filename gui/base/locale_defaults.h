// The four national settings of the defaults file "/etc/default/vexal":
// COUNTRY, KEYB, CODEPAGE and WIN_CODESET. Reading them for the locale
// dialog's preselection, and rewriting exactly those lines in place.
#pragma once

#include <string>

// What the defaults file holds; a missing or empty entry gives 0 or "".
struct LocaleDefaults {
  int country = 0;
  std::string keyboard;
  int codepage = 0;     // CODEPAGE without its "pc"
  int win_codeset = 0;  // WIN_CODESET without its "pc"
};

// Reads the file by lines as NAME=VALUE (the first line of a name counts, a
// quoted value loses its quotes). False when the file cannot be opened.
bool readLocaleDefaults(const char *path, LocaleDefaults *defaults);

// The values to write; all empty for no locale.
struct LocaleValues {
  std::string country;      // decimal
  std::string keyboard;     // at most 9 characters of [A-Za-z0-9:/._-]
  std::string codepage;     // "pc" and 1-4 digits
  std::string win_codeset;  // "pc" and 1-4 digits
};

// Every value empty or in its form.
bool localeValuesValid(const LocaleValues &values);

// The text with each line that sets exactly COUNTRY, KEYB, CODEPAGE or
// WIN_CODESET (the name at the start of the line, then "=") set to the new
// value; every other line byte for byte; an entry the text lacks added at the
// end.
std::string rewriteLocaleDefaults(const std::string &text, const LocaleValues &values);

// Rewrites the file: a new file beside it (mkstemp) with the old file's mode
// and owner (0644 and root when there was none), every write checked, fsync,
// renamed over the file, the directory synced. 0, or -1 with errno set and the
// old file untouched.
int saveLocaleDefaults(const char *path, const LocaleValues &values);
