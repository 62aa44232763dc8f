#include "pc_char.h"

#include <curses.h>
#include <term.h>

#include <cstring>

#include "cell_out.h"
#include "crt_state.h"
#include "grch.h"
#include "kcs.h"
#include "output.h"
#include "vxllog.h"

namespace {

constexpr int kTranslatedMax = 4;

enum class crtWay { translated, parametrised, table };

// A control character of the host set would move the terminal, not show.
bool shows(const char *bytes) {
  for (const char *p = bytes; *p; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == 0x7f || (b >= 0x80 && b < 0xa0)) return false;
  }
  return *bytes != '\0';
}

// The code through the current tables; false when it has no translation
// that the terminal can show.
bool translate(uint8_t code, char out[kTranslatedMax + 1]) {
  char in[2] = {char(code), '\0'};
  return kcs_translate_string(out, kTranslatedMax + 1, in) == 0 && shows(out);
}

// The way of a PC-mode terminal: whole lines and fixed cells may differ.
crtWay pc_mode_way(crtWriter writer) {
  if (crt_opt.pc_mode == PC_MODE_PARAM) return crtWay::parametrised;
  return writer == crtWriter::whole_line ? crtWay::table : crtWay::translated;
}

void log_sent(uint8_t code, const char *bytes, size_t n) {
  if (!(dbgEnable & CRT_LOG_CHARS)) return;
  crt_log(CRT_LOG_CHARS, "[%x-", code);
  for (size_t i = 0; i < n; ++i) crt_log(CRT_LOG_CHARS, i ? " %x" : "%x", static_cast<unsigned char>(bytes[i]));
  crt_log(CRT_LOG_CHARS, "]\n");
  log_flush();
}

}  // namespace

void put_pc_char(uint8_t code, crtWriter writer) {
  crtWay way;
  char translated[kTranslatedMax + 1] = "";
  bool have_translation = false;
  if (crt_opt.sw_able_cs) {
    bool pc_page = crt.codepage == crt_opt.pcmode_cp && crt_opt.pc_mode != PC_MODE_NONE;
    way = pc_page ? pc_mode_way(writer) : crtWay::translated;
  } else if (crt_opt.iso_term) {
    kcs_exact_translations = 0;
    have_translation = translate(code, translated);
    bool exact = have_translation && kcs_exact_translations == 1;
    way = exact || crt_opt.pc_mode == PC_MODE_NONE ? crtWay::translated : pc_mode_way(writer);
  } else {
    way = crt_opt.pc_mode == PC_MODE_PARAM ? crtWay::parametrised : crtWay::table;
  }
  switch (way) {
    case crtWay::translated:
      if (!have_translation) have_translation = translate(code, translated);
      if (have_translation) scr_write(translated, std::strlen(translated));
      else put_grch(code);  // nothing the terminal can show: the table's text
      break;
    case crtWay::parametrised:
      scr_cap(tiparm(display_pc_char, 0, int(code)));
      break;
    case crtWay::table:
      put_grch(code);
      break;
  }
  log_sent(code, translated, std::strlen(translated));
}
