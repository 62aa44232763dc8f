/*
 * Fills crt and crt_opt from the terminal's terminfo strings, its option string and the
 * environment. The terminal description must be loaded beforehand. crt_term_init has to run before
 * crt_codeset_init, because it resets the whole of crt_opt and chooses the pc_mode that the other
 * reads. crt_attach_semaphore looks up its set by crt.parent.
 */
#include "term_init.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crt_state.h"
#include "crtsem.h"
#include "grch.h"
#include "kcs.h"
#include "nls.h"
#include "output.h"
#include "printmsg.h"
#include "vxllog.h"
#include "vxlstring.h"

namespace {

constexpr char kPcModePrefix[] = ":PCMODECP=pc";
constexpr int kDefaultPcPage = 437;

// An absent terminfo string is null, a cancelled one is the pointer value -1.
bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

// The names passed in carry a colon at both ends, so an option matches only as a whole entry.
bool option(const char *name) { return has(pc_term_options) && strfind(name, pc_term_options); }

// For ":PCMODECP=pc850:" the prefix is skipped and atoi reads 850 up to the colon; a missing entry
// or a zero gives 437.
int pc_mode_page() {
  const char *at = has(pc_term_options) ? strfind(kPcModePrefix, pc_term_options) : nullptr;
  int page = at ? atoi(at + sizeof kPcModePrefix - 1) : 0;
  return page > 0 ? page : kDefaultPcPage;
}

}  // namespace

void crt_term_init() {
  crt_opt = crtOptions{};
  crt_opt.bold_attrs = A_BOLD;
  crt_opt.normal_attrs = A_NORMAL;
  grch_reset();
  if (!has(display_pc_char)) {
    crt_opt.pc_mode = PC_MODE_NONE;
    init_grch_table();
  } else if (display_pc_char[0] == '%') {
    crt_opt.pc_mode = PC_MODE_PARAM;
  } else {
    if (display_pc_char[0] == '/') {
      // The file is loaded ahead of the built-in table, and its texts are the ones expected on the
      // screen where both know a code.
      load_grch_file(display_pc_char);
      crt_opt.pc_mode = PC_MODE_TABLE;
    }
    init_grch_table();
  }
  int term_lines = lines > 0 ? lines : CRT_GUEST_ROWS;
  crt.rows = term_lines < CRT_GUEST_ROWS ? term_lines : CRT_GUEST_ROWS;
  crt.bottom_view = crt.rows < CRT_GUEST_ROWS;
  crt.can_hide_cursor = has(cursor_invisible) && has(cursor_normal);
  crt_opt.lrc_ok = option(":LRC_OK:");
  crt_opt.no_scroll_down = option(":NO_SCROLL_DOWN:");
  if (option(":DIM_BOLD:")) crt_opt.bold_attrs = A_DIM;
  if (option(":NORMAL_BOLD:")) {
    crt_opt.normal_attrs = A_DIM;
    crt_opt.bold_attrs = A_NORMAL;
  }
  // The terminal starts plain, which is attribute 7 unless normal text is dim.
  crt.last_attr = crt_opt.normal_attrs ? -1 : 0x07;
  crt.cursor_hidden = false;
  crt.cur_row = crt.cur_col = 0;
  crt.region_top = 0;
  crt.region_bottom = crt.rows - 1;
  crt.current = 0;
  crt.empty_lines = 0;
  // No start address reaches this value, so the first refresh with work to do takes a snapshot.
  crt.shown_first = UINT32_MAX;
  std::memset(crt.sets, 0, sizeof crt.sets);
  scr_reset();
}

void crt_codeset_init() {
  setup_nls();
  nlstable_init();
  crt_opt.pcmode_cp = pc_mode_page();
  crt.codepage = current_codepage();
  if (kcs_set_tables(unix_table, dos_table) != 0)
    printmsg("BAD_KCS_SET_TBL", PM_FATAL, stderr, "%s%s%d", unix_table_name, dos_table_name, kcs_errno);
  crt_opt.iso_term = option(":ISO_TERM:") || getenv("ISO_TERM");
  if (crt_opt.iso_term) crt_log(~0u, "ISOterminal is set\n");
  // Both strings are required, since a terminal switched to the PC set without a way back would
  // stay there.
  crt_opt.sw_able_cs = crt_opt.iso_term && has(enter_pc_charset_mode) && has(exit_pc_charset_mode) &&
                       crt_opt.pc_mode != PC_MODE_NONE && option(":CS_SW_INDEPENDENT:");
  crt_log(~0u, "sw_able_cs=%d\n", int(crt_opt.sw_able_cs));
}

void crt_attach_semaphore() {
  // Only a set of dos's own, private to this user, is taken.
  crt.sem_id = crt_sem_attach(crt.parent);
  if (crt.sem_id < 0) {
    crt_log(~0u, "Attach semaphore failed, err=%d.\n", errno);
    printmsg("ERR_SEMAPHORE", PM_FATAL, stderr, nullptr);
  }
  crt_log(~0u, "Attached semaphore, id = %d.", crt.sem_id);
}
