/*
 * Turns the invocation name and option words into one convertSettings, and prints the usage and
 * help texts. convert_split_words shapes an environment value like an argument vector, so
 * convert_parse can apply it and the real command line in the same way. Successive parses write
 * into the same settings, so a later table name or size replaces an earlier one. convert_check has
 * to follow the last parse, because it tests flags in combination and adds the direction that the
 * name implies.
 */
#include "convert_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert_messages.h"

namespace {

// In getopt form: a ':' after a letter means that it takes an argument. Both cases are listed, as
// apply folds them.
constexpr const char OPTION_LETTERS[] = "?hHuUlLfFbB7xXi:I:o:O:c:C:mMn:N:aAzZdDpPqQsSvV";

struct nameEntry {
  const char *text;
  convertName name;
};
constexpr nameEntry NAMES[] = {{"dos2unix", convertName::dos2unix},
                               {"unix2dos", convertName::unix2dos},
                               {"dos2aix", convertName::dos2aix},
                               {"aix2dos", convertName::aix2dos}};

// Option letter's entry in OPTION_LETTERS, or nullptr.
const char *option_spec(char letter) {
  // strchr would find both of these, the ':' marks and the string's end, though neither is an
  // option.
  if (letter == ':' || letter == '\0') return nullptr;
  return strchr(OPTION_LETTERS, letter);
}

bool set_table(std::string *table, const std::string &value) {
  if (value.size() > CONVERT_TABLE_NAME_MAX) return false;
  *table = value;
  return true;
}

// Applies one option; false when its argument is refused.
bool apply(char letter, const std::string &arg, convertSettings &s) {
  switch (tolower(static_cast<unsigned char>(letter))) {
    case '?':
    case 'h': s.help = true; break;
    case 'u': s.upper = true; break;
    case 'l': s.lower = true; break;
    case 'f': break;
    case 'b': s.binary = true; break;
    case '7': s.warn_8bit = true; break;
    case 'x': s.direct = true; break;
    case 'i': return set_table(&s.in_table, arg);
    case 'o': return set_table(&s.out_table, arg);
    // arg has at least one character here, since convert_parse reports a missing argument first.
    case 'c': s.user_char = arg[0]; break;
    case 'm': s.multiple = true; break;
    case 'n': {
      // A size outside 512 to 1048576 leaves max_line as it was, and so does text that is no
      // number, which atol turns into 0.
      long size = atol(arg.c_str());
      if (size >= CONVERT_MIN_LINE && size <= 0x100000) s.max_line = static_cast<int>(size);
      break;
    }
    case 'a': s.abort_untranslatable = true; break;
    case 'z': s.ctl_z = true; break;
    case 'd': s.crlf_to_lf = true; break;
    case 'p': s.lf_to_crlf = true; break;
    case 'q': s.quiet = true; break;
    case 's': s.best_single = true; break;
    case 'v': s.quiet = false; break;
  }
  return true;
}

void say_names(const convertText &text, const convertSettings &s, const char *letters) {
  convert_say(text, "%s%s", s.prog.c_str(), letters);
}

}  // namespace

convertName convert_name_of(const std::string &path, std::string *prog) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char &c : base) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  *prog = base;
  for (const auto &n : NAMES)
    if (base == n.text) return n.name;
  return convertName::other;
}

bool convert_is_classic(convertName name) {
  return name == convertName::dos2unix || name == convertName::unix2dos;
}

convertParse convert_parse(const std::vector<std::string> &words, convertSettings &s,
                           bool keep_operands) {
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w.compare(0, 2, "--") == 0) {
      ++i;
      break;
    }
    if (w.empty() || w[0] != '-') break;
    for (size_t k = 1; k < w.size(); ++k) {
      char letter = w[k];
      const char *spec = option_spec(letter);
      if (!spec) {
        fprintf(stderr, "Unknown option %c%c\n", '-', letter);
        return convertParse::bad_option;
      }
      std::string arg;
      if (spec[1] == ':') {
        // The argument is the rest of the word or the next word, so -ipc437 and -i pc437 are the
        // same; a next word that starts with '-' is not taken.
        if (k + 1 < w.size()) {
          arg = w.substr(k + 1);
        } else if (i + 1 < words.size() && words[i + 1][0] != '-' && !words[i + 1].empty()) {
          arg = words[++i];
        } else {
          fprintf(stderr, "Missing argument for option %c%c\n", '-', letter);
          return convertParse::bad_option;
        }
        // Ends the scan of this word, as any letters left in it were the argument.
        k = w.size();
      }
      if (!apply(letter, arg, s)) return convertParse::usage;
    }
  }
  // For CONVOPTS the remaining words are dropped, and the operands stay as they were.
  if (keep_operands) s.operands.assign(words.begin() + static_cast<long>(i), words.end());
  return s.help ? convertParse::help : convertParse::ok;
}

bool convert_split_words(const std::string &prog, const char *value,
                         std::vector<std::string> *words) {
  // The program name fills slot 0 because convert_parse starts at word 1; it also counts towards
  // the limit of 52, which leaves 51 words for options.
  words->assign(1, prog);
  std::string word;
  for (const char *p = value;; ++p) {
    // A run of blanks gives no empty words, and the final NUL flushes the last word before the
    // loop ends.
    if (*p == '\0' || *p == ' ' || *p == '\t') {
      if (!word.empty()) words->push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words->size() <= CONVERT_MAX_OPT_WORDS;
}

bool convert_check(convertSettings &s) {
  const convertText *refusal = nullptr;
  if (s.binary && s.warn_8bit)
    refusal = &convertMsg::INCOMPATIBLE;
  else if (s.upper && s.lower)
    refusal = &convertMsg::UPPER_AND_LOWER;
  else if (s.direct && (s.upper || s.lower))
    refusal = &convertMsg::CASE_WITHOUT_TRANSLATION;
  if (!refusal) {
    // The name's direction is added before the test for a conflict, so that dos2unix -p, with both
    // line-end flags set, is refused.
    if (s.name == convertName::dos2unix || s.name == convertName::dos2aix)
      s.dos_to_unix = s.crlf_to_lf = true;
    if (s.name == convertName::unix2dos || s.name == convertName::aix2dos)
      s.unix_to_dos = s.lf_to_crlf = true;
    if (s.crlf_to_lf && s.lf_to_crlf)
      refusal = &convertMsg::CONFLICTING;
    else if (s.best_single && s.user_char)
      refusal = &convertMsg::BEST_SINGLE_WITH_CHAR;
  }
  if (!refusal) return true;
  convert_say(*refusal);
  convert_short_usage(s);
  return false;
}

void convert_short_usage(const convertSettings &s) {
  if (convert_is_classic(s.name)) {
    say_names(convertMsg::USAGE_SHORT_NAMED, s, "z");
    convert_say(convertMsg::USAGE_SHORT_HELP, "%s", s.prog.c_str());
  } else {
    say_names(convertMsg::USAGE_SHORT, s, "?hHulfb7xiocmnazdpqsv");
  }
}

void convert_detailed_help(const convertSettings &s) {
  convert_say(convertMsg::HELP_USAGE, "%s", s.prog.c_str());
  convert_say(convertMsg::HELP_HEAD);
  if (!convert_is_classic(s.name)) convert_say(convertMsg::HELP_LINE_ENDS);
  convert_say(convertMsg::HELP_TABLES);
  convert_say(convertMsg::HELP_FAILURES);
  convert_say(convertMsg::HELP_CASE);
  convert_say(convertMsg::HELP_VERBOSITY);
}
