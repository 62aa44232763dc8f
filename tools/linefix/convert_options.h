// Settings of the text file converter, from its invocation name, the CONVOPTS
// setting and the command line.
#pragma once

#include <string>
#include <vector>

constexpr size_t CONVERT_TABLE_NAME_MAX = 13;
constexpr int CONVERT_MIN_LINE = 512;
constexpr size_t CONVERT_MAX_OPT_WORDS = 52;

enum class convertName { dos2unix, unix2dos, dos2aix, aix2dos, other };

struct convertSettings {
  convertName name = convertName::other;
  std::string prog;  // invocation name
  bool dos_to_unix = false;
  bool unix_to_dos = false;
  bool crlf_to_lf = false;
  bool lf_to_crlf = false;
  bool upper = false;
  bool lower = false;
  bool best_single = false;
  bool direct = false;
  std::string in_table;
  std::string out_table;
  char user_char = 0;  // from -c
  bool multiple = false;
  bool abort_untranslatable = false;
  bool ctl_z = false;
  bool warn_8bit = false;
  bool binary = false;
  bool quiet = true;
  bool help = false;
  int max_line = CONVERT_MIN_LINE;
  std::vector<std::string> operands;
};

// Result of reading options: go on, help asked for, a bad option (reported,
// detailed help follows), a refused value (short usage follows).
enum class convertParse { ok, help, bad_option, usage };

// Invocation name of a program path: last component, lower case.
convertName convert_name_of(const std::string &path, std::string *prog);
// True for the two names that take no CONVOPTS and default the DOS code page.
bool convert_is_classic(convertName name);
// Parses one argument vector (the program name first) into the settings.
convertParse convert_parse(const std::vector<std::string> &words, convertSettings &s,
                           bool keep_operands);
// Splits a CONVOPTS value after the name; false when it holds too many words.
bool convert_split_words(const std::string &prog, const char *value,
                         std::vector<std::string> *words);
// Checks the settings and sets the direction from the name; false when a check
// failed (its message printed).
bool convert_check(convertSettings &s);
void convert_short_usage(const convertSettings &s);
void convert_detailed_help(const convertSettings &s);
