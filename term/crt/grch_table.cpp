/*
 * Shows PC codes through the terminal's alternate character set. grch_reset fills both tables,
 * init_grch_table then strikes out letters that acs_chars does not offer, and put_grch finds the
 * letter's pair and sends the terminal's character between the two switches. A code without a
 * letter or a pair goes out as its fallback text. grch_reset has to come first: until then the
 * fallback texts are empty, and a letter once struck out returns only through it.
 */
#include <curses.h>
#include <term.h>

#include <cstring>

#include "crt_state.h"
#include "grch.h"
#include "output.h"
#include "vxllog.h"

char grch_table[256];
char grch_fallback[256][GRCH_FALLBACK_MAX + 1];

namespace {

// Built-in letters of the alternate character set, by PC code.
constexpr struct { uint8_t code; char letter; } kDefaultLetters[] = {
    {0x04, '`'}, {0x07, '~'}, {0x18, '_'}, {0x19, '.'}, {0x1A, '+'}, {0x1B, ','}, {0x1C, 'm'}, {0x9C, '}'},
    {0xA9, 'l'}, {0xAA, 'k'}, {0xB0, 'h'}, {0xB1, 'a'}, {0xB2, 'h'}, {0xB3, 'x'}, {0xB4, 'u'}, {0xB5, 'u'},
    {0xB6, 'u'}, {0xB7, 'k'}, {0xB8, 'k'}, {0xB9, 'u'}, {0xBA, 'x'}, {0xBB, 'k'}, {0xBC, 'j'}, {0xBD, 'j'},
    {0xBE, 'j'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xC1, 'v'}, {0xC2, 'w'}, {0xC3, 't'}, {0xC4, 'q'}, {0xC5, 'n'},
    {0xC6, 't'}, {0xC7, 't'}, {0xC8, 'm'}, {0xC9, 'l'}, {0xCA, 'v'}, {0xCB, 'w'}, {0xCC, 't'}, {0xCD, 'q'},
    {0xCE, 'n'}, {0xCF, 'v'}, {0xD0, 'v'}, {0xD1, 'w'}, {0xD2, 'w'}, {0xD3, 'm'}, {0xD4, 'm'}, {0xD5, 'l'},
    {0xD6, 'l'}, {0xD7, 'n'}, {0xD8, 'n'}, {0xD9, 'j'}, {0xDA, 'l'}, {0xDB, '0'}, {0xE3, '{'}, {0xF1, 'g'},
    {0xF2, 'z'}, {0xF3, 'y'}, {0xF8, 'f'}, {0xF9, '~'}, {0xFA, '~'},
};
static_assert(sizeof kDefaultLetters / sizeof kDefaultLetters[0] == 61);
// Built-in fallback characters of the codes 0x00-0x1F and 0x7F-0xFF.
constexpr char kFallbackLow[] = "****************><****-*^v><**^v";
constexpr char kFallbackHigh[] =
    "*cueaaaaceeeiiiAAEaAooouuyoucLYPSaiounNao?--**!<>***|++++++|+++++++++-++++++++=+++++++++++++*********************=+><***~O**Vn2* ";
// grch_reset indexes these strings by code, so a missing or extra character would shift those
// after it. The 1 taken off is the terminating null.
static_assert(sizeof kFallbackLow - 1 == 0x20 && sizeof kFallbackHigh - 1 == 0x81);

// A letter found only after this many pairs counts as not offered.
constexpr int kMaxAcsPairs = 100;

// The terminal library gives null for an absent string and -1 for a cancelled one; neither may be
// dereferenced.
bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

// acs_chars as pairs of a letter and the terminal's character: usable only
// whole (even length) and with both alternate-set switches.
bool acs_usable() {
  return has(acs_chars) && std::strlen(acs_chars) % 2 == 0 && has(enter_alt_charset_mode) &&
         has(exit_alt_charset_mode);
}

void glog(const char *format, const char *text) {
  if (dbgEnable) crt_log(~0u, format, text);
}

void send_fallback(uint8_t code) { scr_write(grch_fallback[code], std::strlen(grch_fallback[code])); }

}  // namespace

void grch_reset() {
  std::memset(grch_table, GRCH_NONE, sizeof grch_table);
  for (const auto &entry : kDefaultLetters) grch_table[entry.code] = entry.letter;
  // Code 0xB3 takes kFallbackHigh[0x34], which is '|'; codes 0x20 to 0x7E stand for themselves.
  for (int code = 0; code < 256; ++code) {
    char c = code < 0x20   ? kFallbackLow[code]
             : code < 0x7F ? char(code)
                           : kFallbackHigh[code - 0x7F];
    grch_fallback[code][0] = c;
    grch_fallback[code][1] = '\0';
  }
}

void init_grch_table() {
  glog("acs_chars=%s\n", has(acs_chars) ? acs_chars : "");
  glog("enter_alt_charset_mode=%s\n", has(enter_alt_charset_mode) ? enter_alt_charset_mode : "");
  glog("exit_alt_charset_mode=%s\n", has(exit_alt_charset_mode) ? exit_alt_charset_mode : "");
  if (!acs_usable()) {
    glog("%s", "don't use grch_table\n");
    // With every letter gone, put_grch takes the fallback path for each code.
    std::memset(grch_table, GRCH_NONE, sizeof grch_table);
    return;
  }
  bool offered[256] = {};
  size_t pairs = std::strlen(acs_chars) / 2;
  if (pairs > kMaxAcsPairs) pairs = kMaxAcsPairs;
  // The even positions hold the letters, the odd ones the terminal's own characters.
  for (size_t i = 0; i < pairs; ++i) offered[static_cast<unsigned char>(acs_chars[2 * i])] = true;
  for (char &letter : grch_table) {
    if (letter == GRCH_NONE || offered[static_cast<unsigned char>(letter)]) continue;
    if (dbgEnable) crt_log(~0u, "don't use %c in grch_table\n", letter);
    letter = GRCH_NONE;
  }
  // The shades stand in for each other.
  char &light = grch_table[0xB0], &medium = grch_table[0xB1], &dark = grch_table[0xB2];
  // True when just one of the two is missing; the other then serves for both.
  if ((light == GRCH_NONE) != (medium == GRCH_NONE)) {
    if (light == GRCH_NONE) light = medium;
    else medium = light;
  }
  // This comes after the step above, which may have just filled light. If only 'a' is offered, B0
  // and B2 lose their 'h' and all three end up as 'a'.
  if (dark == GRCH_NONE && light != GRCH_NONE) dark = light;
}

void put_grch(uint8_t code) {
  char letter = grch_table[code];
  if (dbgEnable) crt_log(~0u, "grch_table[%x:%c] = %c", code, code >= 0x20 && code < 0x7F ? code : '.', letter);
  if (letter == GRCH_NONE || !has(acs_chars)) {
    send_fallback(code);
    return;
  }
  // If acs_chars contains the pair "qD", code 0xC4 has the letter 'q' and 'D' is sent.
  for (const char *pair = acs_chars; pair[0]; pair += 2) {
    if (pair[0] != letter) {
      // A letter without a partner ends the string; stepping on by two would pass the terminating
      // null.
      if (!pair[1]) break;
      continue;
    }
    if (!pair[1]) break;
    if (dbgEnable) crt_log(~0u, " match %c", pair[1]);
    scr_cap(enter_alt_charset_mode);
    scr_putc(pair[1]);
    // Switched back after each character, so that ordinary text sent next is not drawn from the
    // alternate set.
    scr_cap(exit_alt_charset_mode);
    return;
  }
  if (dbgEnable) crt_log(~0u, " Error: No match");
  send_fallback(code);
}
