// Texts of the text file converter, looked up in its catalogue domain by token
// with a built-in default, and written to standard error.
#pragma once

// The text refers to its arguments as %1, %2 by position, and a call's types string has to supply
// them in that order.
struct convertText {
  const char *token;
  const char *default_text;
};

namespace convertMsg {
constexpr convertText INCOMPATIBLE = {"CONVERT1A", "Incompatible options specified\n"};
constexpr convertText UPPER_AND_LOWER = {"CONVERT1", "Uppercase and Lowercase BOTH specified\n"};
// For -x with -u or -l: direct copying skips the translation library, and the case change is one
// of that library's modes.
constexpr convertText CASE_WITHOUT_TRANSLATION = {"CONVERT8",
                                                  "Upper/Lower specified without translation\n"};
// The direction implied by the invocation name counts too, so unix2dos -d gets this as well as -d
// with -p.
constexpr convertText CONFLICTING = {"CONVERT2", "Conflicting translations specified\n"};
// -c names a replacement character and -s asks for the best single one, so the two exclude each
// other.
constexpr convertText BEST_SINGLE_WITH_CHAR = {
    "CONVERT_B1", "Can't perform best single with default character set!\n"};
constexpr convertText CANNOT_OPEN = {"CONVERT4", "Cannot open %1\n"};
// Decided by device and inode, so two different paths to one file are caught too.
constexpr convertText IDENTICAL = {"CONVERT5", "Files %1 and %2 are identical\n"};
// %1 is stdin when no input file was named; also used when the input's fstat fails.
constexpr convertText READ_ERROR = {"CONVERT3", "An error occured reading %1\n"};
constexpr convertText WRITE_ERROR = {"CONVERT6", "An error occured writing %1\n"};
// Shown after -v only, since quiet is the starting state; country 1 is used either way.
constexpr convertText NO_COUNTRY = {"CONVERT60", "COUNTRY environment variable not set, using 1\n"};
constexpr convertText NO_CODEPAGE = {"CONVERT61",
                                     "CODEPAGE environment variable not set, using %1\n"};
constexpr convertText NO_TABLES = {"CONVERT77", "Input and output translation tables not given\n"};
constexpr convertText NO_OUTPUT_TABLE = {"CONVERT7", "Output translation table not given\n"};
constexpr convertText NO_INPUT_TABLE = {"CONVERT17", "Input translation table not given\n"};
constexpr convertText TABLE_OPEN = {"CONVERT10", "Cannot open translation table %1\n"};
constexpr convertText TABLE_INVALID = {"CONVERT15", "Invalid translation table!\n"};
// Shown once per run, and only after -v; -7 also clears the bit in the data.
constexpr convertText EIGHT_BIT = {"CONVERT80", "Warning! 8 bit character\n"};
constexpr convertText WRITE_FAILED = {"CONVERT21", "Write to output failed!\n"};
// %1 is the number of pieces translated before it plus one; this ends the run with status 1.
constexpr convertText UNTRANSLATABLE = {"CONVERT32", "\nUntranslatable character in line # %1\n"};
// Printed once the output buffer has reached 64 MiB and is still too small.
constexpr convertText TRANSLATE_MEMORY = {"CONVERT30",
                                          "Unable to allocate space for translation buffer!\n"};
constexpr convertText TABLES_NOT_FOUND = {"CONVERT45", "Translation table(s) not found!\n"};
constexpr convertText TABLES_BAD = {"CONVERT46", "Translation table(s) bad!\n"};
constexpr convertText TABLES_NOT_SET = {"CONVERT31", "Translation tables not set!\n"};
constexpr convertText UNKNOWN_ERROR = {"CONVERT42", "Unknown translation error: %1\n"};
constexpr convertText STATS_HEAD = {"CONVERT_S1", "\nTranslation Information:\n"};
// This and the next three lines are left out when their count is zero; the total is printed
// regardless.
constexpr convertText STATS_EXACT = {"CONVERT_S2", "Glyphs translated exactly:\t\t%1\n"};
constexpr convertText STATS_MULTIPLE = {"CONVERT_S3", "Glyphs translated to multiple bytes:\t%1\n"};
constexpr convertText STATS_USER = {"CONVERT_S4", "Glyphs translated to user default:\t%1\n"};
constexpr convertText STATS_BEST = {"CONVERT_S5", "Glyphs translated to best single glyph:\t%1\n"};
constexpr convertText STATS_TOTAL = {"CONVERT_S6", "\nTotal number of glyphs processed:\t%1\n"};
// The input figure is in the source's own bytes: a removed carriage return is counted and an
// inserted one is not.
constexpr convertText STATS_BYTES = {"CONVERT_S7",
                                     "\nProcessed %1 bytes in %2 lines into %3 output bytes\n"};
// For dos2unix and unix2dos, where %2 is just z and the next text adds how to get help.
constexpr convertText USAGE_SHORT_NAMED = {"CONVERT_HELP00_U",
                                           "usage: %1 [-%2] [infile [outfile]]\n"};
constexpr convertText USAGE_SHORT_HELP = {"CONVERT_HELP01_U",
                                          "       %1 -h or -? for detailed help\n"};
constexpr convertText USAGE_SHORT = {"CONVERT_HELP1_U", "usage: %1 -%2 [infile [outfile]]\n"};
constexpr convertText HELP_USAGE = {"CONVERT_M1_U", "usage: %1   [-options] ... [input [output]]\n"};
constexpr convertText HELP_HEAD = {"CONVERT_M2_U", "Options include:\n"};
// Left out of the help under dos2unix and unix2dos, whose name already sets the direction.
constexpr convertText HELP_LINE_ENDS = {
    "CONVERT_M3_U",
    "  -d      Perform carriage return to line feed translation.\n"
    "          (Convert text line endings from DOS to UNIX style.)\n"
    "  -p      Perform line feed to carriage return translation.\n"
    "          (Convert text line endings from UNIX to DOS style.)\n\n"};
constexpr convertText HELP_TABLES = {"CONVERT_M4_U",
                                     "  -x      Direct.  Don't translate.\n\n"
                                     "  -i tbl  Translate input using table tbl.\n"
                                     "  -o tbl  Translate output using table tbl.\n\n"};
// Without -c and -s the replacement character is '*'.
constexpr convertText HELP_FAILURES = {"CONVERT_M5_U",
                                       "  -c c    Use c as the translate failure user_char.\n"
                                       "  -m      Allow Multiple character translations.\n"
                                       "  -a      Abort on translation failure.\n"
                                       "  -s      Use best single character translation.\n"
                                       "  -z      Handle CTL-Z properly.\n\n"};
// -f is accepted and changes nothing, and a -n size outside 512 to 1048576 is ignored.
constexpr convertText HELP_CASE = {"CONVERT_M6_U",
                                   "  -u      Uppercase file.\n"
                                   "  -l      Lowercase file.\n"
                                   "  -7      Issue warning if any character uses the 8th bit.\n"
                                   "  -f      Force (old switch).\n"
                                   "  -b      Binary (old switch).\n"
                                   "  -n size Change the max number of chars per line.\n"};
// Quiet is the default, and the last of -q and -v wins, with CONVOPTS read before the command
// line.
constexpr convertText HELP_VERBOSITY = {"CONVERT_M7_U",
                                        "  -q      Suppress display of warning messages.\n"
                                        "  -v      Display warning messages and translation "
                                        "statistics.\n"
                                        "  -h or -? Print this message.\n"};
}  // namespace convertMsg

// Opens the catalogue and its domain; without a catalogue the default texts are
// used, a catalogue without the domain ends the program (status 1).
void convert_open_catalogue(const char *invocation_name);
// Writes the text of the message to standard error, its "%1".. filled from the
// arguments by the printf conversions of types.
void convert_say(const convertText &text, const char *types = "", ...);
