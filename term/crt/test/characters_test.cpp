// PC characters on the test terminals: through the alternate character set,
// the fallback texts, a parametrised PC-character string, a table file, and
// the code-set tables of an ISO terminal; each for whole lines (a redraw)
// and for cells fixed in place (one line changed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crt/crt_state.h"
#include "crt/signals.h"
#include "drawer_fixture.h"
#include "kcs.h"

namespace {

// Borders and shades come first, then the two codes shown as blanks, then codes that have no
// letter in kLetters.
const std::vector<uint8_t> kCodes = {0xB3, 0xC4, 0xDA, 0xBF, 0xC5, 0xCD, 0xC0, 0xB0, 0xB1,
                                     0xB2, 0x00, 0xFF, 0x7F, 0x80, 0x82, 0x9B, 0xE1, 0xFE};

// The built-in letters and fallback texts of the codes above.
const std::map<uint8_t, char> kLetters = {{0xB3, 'x'}, {0xC4, 'q'}, {0xDA, 'l'}, {0xBF, 'k'}, {0xC5, 'n'},
                                          {0xCD, 'q'}, {0xC0, 'm'}, {0xB0, 'h'}, {0xB1, 'a'}, {0xB2, 'h'}};
// There is no entry for 00 and FF, and at() would throw for them; the test expects a space for
// both without asking here.
const std::map<uint8_t, char> kFallback = {{0xB3, '|'}, {0xC4, '-'}, {0xDA, '+'}, {0xBF, '+'}, {0xC5, '+'},
                                           {0xCD, '='}, {0xC0, '+'}, {0xB0, '*'}, {0xB1, '*'}, {0xB2, '*'},
                                           {0x7F, '*'}, {0x80, 'c'}, {0x82, 'e'}, {0x9B, 'c'}, {0xE1, '*'},
                                           {0xFE, '*'}};
// What the table file of the test terminal gives.
const std::map<uint8_t, char> kFileText = {{0xB3, '|'}, {0xC4, '-'}, {0xDA, '+'}, {0xBF, '+'}, {0xC0, '>'}};
// ISO 8859-1 has these exactly.
const std::map<uint8_t, uint32_t> kLatin1 = {{0x80, 0xC7}, {0x82, 0xE9}, {0x9B, 0xA2}, {0xE1, 0xDF}};

// A code is drawn by its letter only if the terminal offers that letter: DA is drawn by l when l
// is in the string, and becomes + when the string is empty.
uint32_t acs(uint8_t code, const std::string &offered) {
  auto letter = kLetters.find(code);
  if (letter != kLetters.end() && offered.find(letter->second) != std::string::npos)
    return oracle_line_drawing(letter->second);
  return uint32_t(kFallback.at(code));
}
// The letter h is not in this set, so B0 and B2 would come out as * if the callers did not pick a
// for the shades first.
const std::string kAllLetters = "`afgjklmnopqrstuvwxyz{|}~";
uint32_t private_use(uint8_t code) { return 0xE000 + code; }
uint32_t table_file(uint8_t code) {
  // The file's text wins over the letter: C0 gives > and not the corner drawn by m, while C5,
  // which the file lacks, is still drawn by n.
  if (kFileText.count(code)) return uint32_t(kFileText.at(code));
  if (code == 0xB0 || code == 0xB1 || code == 0xB2) return oracle_line_drawing('a');
  return acs(code, kAllLetters);
}
// The tables' translation of the code (ISO 8859-1 code point).
uint32_t translated(uint8_t code) {
  char in[2] = {char(code), 0}, out[8] = {};
  kcs_translate_string(out, sizeof out, in);
  unsigned char byte = static_cast<unsigned char>(out[0]);
  // In ISO 8859-1 the codes 80 to 9F are controls too, so a translation that lands there is
  // expected as the fallback text.
  bool control = byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0);
  return control ? uint32_t(kFallback.at(code)) : byte;
}

// The first stands for cells sent by write_new_line, the second for cells sent by scr_fix.
enum class Writer { whole, fixed };

struct CharCase {
  const char *name;
  const char *term;
  bool iso;
  std::function<uint32_t(uint8_t, Writer)> expect;
};

const CharCase kCases[] = {
    {"alternate set: the shades by a, which it has", "vxterm", false,
     [](uint8_t c, Writer) {
       if (c == 0xB0 || c == 0xB1 || c == 0xB2) return oracle_line_drawing('a');
       return acs(c, kAllLetters);
     }},
    {"no alternate set: fallbacks", "vxterm-noacs", false, [](uint8_t c, Writer) { return acs(c, ""); }},
    {"odd alternate set: fallbacks", "vxterm-oddacs", false, [](uint8_t c, Writer) { return acs(c, ""); }},
    {"no letter a: the shades by h", "vxterm-noa", false,
     [](uint8_t c, Writer) {
       // B1 is included although its letter in kLetters is a, because this terminal has only h for
       // shades.
       if (c == 0xB0 || c == 0xB1 || c == 0xB2) return oracle_line_drawing('h');
       return acs(c, "hjklmnqtuvwx");
     }},
    {"parametrised string", "vxterm-dispc1", false, [](uint8_t c, Writer) { return private_use(c); }},
    {"table file", "vxterm-dispc2", false, [](uint8_t c, Writer) { return table_file(c); }},
    {"ISO terminal: translated", "vxterm-iso", true, [](uint8_t c, Writer) { return translated(c); }},
    {"ISO terminal, parametrised where not exact", "vxterm-dispc1", true,
     [](uint8_t c, Writer) { return kLatin1.count(c) ? kLatin1.at(c) : private_use(c); }},
    {"ISO terminal, table file where not exact: whole lines only", "vxterm-dispc2", true,
     [](uint8_t c, Writer w) {
       // Exact translations hold for both writers, and the rest differ: B3 is the file's | in a
       // whole line, but the tables' translation when fixed in place.
       if (kLatin1.count(c)) return kLatin1.at(c);
       return w == Writer::whole ? table_file(c) : translated(c);
     }},
};

// Only even columns are used, so the 18 codes end at column 34 and the cells between keep their
// old content; in row 1 each code is thus a separate change between unchanged cells.
void put_codes(drawerFix *f, int row) {
  for (size_t i = 0; i < kCodes.size(); ++i)
    *guest_cell(f, guest_start(f), row, int(2 * i)) = uint16_t(0x0700 | kCodes[i]);
}

class Characters : public ::testing::TestWithParam<CharCase> {};

TEST_P(Characters, ShownAsTheRulesChoose) {
  const CharCase &c = GetParam();
  drawerFix f;
  drawer_open(&f, c.term, c.iso);
  // Row 0 in a redraw: whole lines. Row 1 had other text: its cells are fixed.
  for (int col = 0; col < 60; ++col) *guest_cell(&f, 0, 1, col) = 0x0700 | 'o';
  put_codes(&f, 0);
  crt_redraw = 1;
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  put_codes(&f, 1);
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  for (int row = 0; row < 2; ++row) {
    Writer w = row == 0 ? Writer::whole : Writer::fixed;
    for (size_t i = 0; i < kCodes.size(); ++i) {
      uint8_t code = kCodes[i];
      uint32_t want = code == 0x00 || code == 0xFF ? uint32_t(' ') : c.expect(code, w);
      EXPECT_EQ(oracle_cell(&f.oracle, row, int(2 * i)).ch, want)
          << c.name << ": code " << std::hex << int(code) << (row == 0 ? " in a whole line" : " fixed");
    }
  }
  drawer_close(&f);
}

// Test names may hold no spaces or punctuation, so the cases are named by index: case0, case1 and
// so on.
INSTANTIATE_TEST_SUITE_P(Table, Characters, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
