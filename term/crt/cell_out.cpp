#include "cell_out.h"

#include <curses.h>
#include <term.h>

#include "crt_state.h"
#include "output.h"
#include "pc_char.h"

namespace {

bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

}  // namespace

uint32_t mode_to_attr(uint8_t attr) {
  uint32_t out;
  switch (attr & 0x77) {
    // Bright normal text takes the bold set alone, so that an empty bold set
    // shows it plain.
    case 0x07: out = (attr & 0x08) ? 0 : crt_opt.normal_attrs; break;
    case 0x01: out = A_UNDERLINE; break;
    case 0x00: out = A_INVIS; break;
    default: out = A_REVERSE; break;
  }
  if (attr & 0x08) out |= crt_opt.bold_attrs;
  if (attr & 0x80) out |= A_BLINK;
  crt_log(CRT_LOG_ATTR, "Mode %x -> %x\n", attr, out);
  return out;
}

void send_attr(uint8_t attr) {
  if (attr == crt.last_attr) return;
  send_term_attrs(mode_to_attr(attr));
  crt.last_attr = attr;
}

void send_term_attrs(uint32_t attrs) {
  // The terminal library's own attribute output writes past crt's buffer:
  // the sequences are made here and go through it.
  auto on = [attrs](uint32_t bit) { return (attrs & bit) ? 1 : 0; };
  if (has(set_attributes)) {
    scr_cap(tiparm(set_attributes, 0, on(A_UNDERLINE), on(A_REVERSE), on(A_BLINK), on(A_DIM), on(A_BOLD),
                   on(A_INVIS), 0, 0));
    return;
  }
  scr_cap(exit_attribute_mode);
  const struct {
    uint32_t bit;
    const char *cap;
  } modes[] = {{A_BOLD, enter_bold_mode},           {A_DIM, enter_dim_mode},
               {A_UNDERLINE, enter_underline_mode}, {A_BLINK, enter_blink_mode},
               {A_REVERSE, enter_reverse_mode},     {A_INVIS, enter_secure_mode}};
  for (const auto &mode : modes)
    if (attrs & mode.bit) scr_cap(mode.cap);
}

bool cell_shows_space(uint16_t cell) {
  uint8_t code = cell & 0xff;
  return !((cell >> 8) & 0x77) || code == 0 || code == 0xff;
}

void put_cell(uint16_t cell, crtWriter writer) {
  send_attr(uint8_t(cell >> 8));
  if (cell_shows_space(cell)) scr_putc(' ');
  else put_pc_char(uint8_t(cell & 0xff), writer);
  ++crt.cur_col;
}
