/*
 * Loads locale records from a text file, one per line. readLocaleData numbers the lines and passes
 * each to parseLocaleLine, which splits it at white space and checks field after field. A bad line
 * is reported and counted without stopping the load, so the table holds just the records that
 * passed.
 */
#include "locale_data.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vexaldiag.h"

namespace {

constexpr int kCountryMax = 32767;

// A decimal number of 1 to max_digits digits within [0, limit].
bool decimal(const std::string &word, size_t max_digits, long limit, int32_t *value) {
  // The length test keeps std::stol from overflowing, which would throw. Five digits still allow
  // 99999, so the value is checked against the limit as well.
  if (word.empty() || word.size() > max_digits) return false;
  for (char c : word)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  long v = std::stol(word);
  if (v > limit) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A line that is no locale: -1 with the reason.
int skip(std::string *why, const std::string &text) {
  if (why) *why = text;
  return -1;
}

}  // namespace

bool validKeyboardName(const std::string &name) {
  // Nine characters and the terminator fill a keyboard slot exactly; the memcpy in parseLocaleLine
  // relies on this.
  if (name.empty() || name.size() > LOCALE_KEYBOARD_SIZE - 1) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr(":/._-", c)) return false;
  return true;
}

int parseLocaleLine(const std::string &line, localeRecord *record, std::string *why) {
  if (line.empty() || line[0] == '#') return 0;
  if (line.size() > LOCALE_LINE_MAX) return skip(why, "line longer than 255 characters");
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return 0;
  // Filled locally and copied out at the end, so a rejected line leaves the caller's record
  // untouched.
  localeRecord r = {};
  auto bad = [why](const std::string &text) { return skip(why, text); };
  if (words.size() < 6) return bad("fewer than six fields");
  const std::string &name = words[0];
  if (name.size() > LOCALE_NAME_SIZE - 1) return bad("name longer than 27 characters");
  if (!decimal(words[1], 5, kCountryMax, &r.country)) return bad("country is not a decimal number");
  if (!decimal(words[2], 4, 9999, &r.codepage) || !decimal(words[3], 4, 9999, &r.second_codepage))
    return bad("code page is not a number of 1-4 digits");
  if (!decimal(words[4], 4, 9999, &r.win_codeset)) return bad("code set is not a number of 1-4 digits");
  int32_t count = 0;
  if (!decimal(words[5], 4, 9999, &count)) return bad("keyboard count is not a number");
  // At least six words are certain here, so the subtraction cannot wrap. Eight words need a count
  // of 2.
  if (words.size() - 6 != static_cast<size_t>(count)) return bad("keyboard count does not match the names");
  // With a count of 5, five names must be present, but the first three are checked and kept and
  // the others ignored.
  r.num = count < LOCALE_KEYBOARDS ? count : LOCALE_KEYBOARDS;
  for (int k = 0; k < r.num; ++k) {
    const std::string &keyboard = words[6 + k];
    if (!validKeyboardName(keyboard)) return bad("keyboard name \"" + keyboard + "\" is not usable");
    memcpy(r.keyboards[k], keyboard.c_str(), keyboard.size() + 1);
  }
  // Blanks separate the fields, so a name writes its spaces as "_". The zeroed record supplies the
  // terminator.
  for (size_t i = 0; i < name.size(); ++i) r.name[i] = name[i] == '_' ? ' ' : name[i];
  *record = r;
  return 1;
}

int readLocaleData(const char *path, std::vector<localeRecord> *table, int *skipped) {
  std::ifstream in(path);
  if (!in) return -1;
  // Cleared after the open succeeded, so a file that cannot be opened leaves the old table in
  // place.
  table->clear();
  table->reserve(30);
  int number = 0, bad = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A carriage return left on the line would count towards the length limit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    localeRecord r;
    std::string why;
    int got = parseLocaleLine(line, &r, &why);
    if (got == 1) table->push_back(r);
    if (got < 0) {
      ++bad;
      VEXAL_DIAG_ERROR("%s line %d skipped: %s\n", path, number, why.c_str());
    }
  }
  if (skipped) *skipped = bad;
  return 0;
}
