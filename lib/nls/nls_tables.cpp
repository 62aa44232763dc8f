// Loading the host, DOS and Windows code-set tables and switching them.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "nls.h"
#include "nls_internal.h"
#include "printmsg.h"
#include "vxllog.h"

// Keeps the host, DOS and Windows code-set tables beside the name buffers and numbers that
// describe them. nlstable_init loads all three from the names already set, and ends the program if
// one of them cannot be had. Later switches load the new table first and release the old one only
// once the new one is in hand. A switch by name treats a table that cannot be loaded as fatal,
// while a switch by number keeps the current page and leaves the caller to compare the returned
// number.
kcsTable *unix_table = nullptr;
kcsTable *dos_table = nullptr;
kcsTable *win_table = nullptr;

namespace {

constexpr int WORK_CHARS = 256;
uint16_t work_buffer[WORK_CHARS];

kcsTable *load(const char *name) { return kcs_get_table(name, kcspath_default); }

const char *search_path() { return kcspath_default ? kcspath_default : KCS_DEFAULT_PATH; }

[[noreturn]] void table_missing(const char *msg_id, const char *name) {
  printmsg(msg_id, PM_FATAL, stderr, "%s%s%s%d", name, search_path(), name, kcs_errno);
  _exit(PM_EXIT_FATAL);  // printmsg does not return from a fatal message
}

// Takes over a table that is already loaded, so a failed load must be handled before the call. An
// empty slot is accepted; an old pointer copied out of the slot must not be used afterwards.
void replace(kcsTable **slot, kcsTable *table) {
  if (*slot) kcs_release_table(*slot);
  *slot = table;
}

// The number of a "pc<digits>" name, or -1 with the reason logged.
int page_number(const char *who, const char *name, const char *form, int low, int high) {
  int n = nls_pc_number(name);
  if (n < 0) {
    nls_log("%s: %s must be of form %s\n", who, name ? name : "", form);
    return -1;
  }
  if (n < low || n > high) {
    // The padding matters for the DOS limits: 0 and 999 print as "pc000 - pc999", while the
    // Windows limits print as "pc1200 - pc1299".
    nls_log("%s: %s must be between pc%03d - pc%d\n", who, name, low, high);
    return -1;
  }
  return n;
}

}  // namespace

void nlstable_init() {
  if (nls_lang[0]) snprintf(unix_table_name, sizeof unix_table_name, "%s", nls_lang);
  unix_table = load(unix_table_name);
  // The fallback is tried only for a name other than the default, since loading the default a
  // second time would just repeat the failure.
  if (!unix_table && strcmp(unix_table_name, NLS_DEFAULT_CODESET) != 0) {
    printmsg("CODESET_NS", 0, stderr, "%s%s%s%d", unix_table_name, search_path(), unix_table_name,
             kcs_errno);
    snprintf(unix_table_name, sizeof unix_table_name, "%s", NLS_DEFAULT_CODESET);
    unix_table = load(unix_table_name);
    if (unix_table) printmsg("CODESET_USE", 0, stderr, "%s", unix_table_name);
  }
  // By now the buffer holds the last name tried, so the fatal message names the default when the
  // fallback failed too.
  if (!unix_table) table_missing("CODESET_NS", unix_table_name);
  dos_table = load(dos_table_name);
  if (!dos_table) table_missing("CODEPAGE_NS", dos_table_name);
  win_table = load(win_table_name);
  if (!win_table) table_missing("CODEPAGE_NS", win_table_name);
  nls_log("nlstable_init: DOS %s %s %d\n", unix_table_name, dos_table_name, Codepage);
  nls_log("nlstable_init: WIN %s %s %d\n", unix_table_name, win_table_name, Win_Codeset);
  // The length counts 16-bit elements, 256 of them, not the 512 bytes they occupy.
  kcs_set_translate_buffer(work_buffer, WORK_CHARS);
}

namespace {

// One side that set_win_codeset and set_dos_codepage switch.
struct NamedSwitch {
  const char *who;     // function name of the log lines
  const char *what;    // "win codeset", "dos codepage"
  const char *side;    // "WIN", "DOS"
  const char *form;    // form of a valid name
  int low, high;       // valid numbers
  char *table_name;
  int32_t *number;
  kcsTable **table;
};

// A malformed or out-of-range name returns before anything is changed. After that the name and
// number are stored ahead of the load, which is acceptable because a failed load ends the program
// instead of returning with a mismatch.
void switch_by_name(const NamedSwitch &s, const char *name) {
  nls_log("%s: set %s to %s\n", s.who, s.what, name ? name : "");
  int n = page_number(s.who, name, s.form, s.low, s.high);
  if (n < 0) return;
  snprintf(s.table_name, NLS_TABLE_NAME_MAX, "%s", name);
  *s.number = n;
  kcsTable *table = load(s.table_name);
  if (!table) table_missing("CODEPAGE_NS", s.table_name);
  replace(s.table, table);
  nls_log("%s: %s %s <-> %s %d\n", s.who, s.side, unix_table_name, s.table_name, *s.number);
}

}  // namespace

void set_win_codeset(const char *name) {
  switch_by_name({"set_win_codeset", "win codeset", "WIN", "pcnnnn", 1200, 1299, win_table_name,
                  &Win_Codeset, &win_table},
                 name);
}

void set_dos_codepage(const char *name) {
  switch_by_name({"set_dos_codepage", "dos codepage", "DOS", "pcnnn", 0, 999, dos_table_name,
                  &Codepage, &dos_table},
                 name);
}

// Page 0 is refused here although set_dos_codepage accepts it. The name is padded to three digits,
// so page 37 looks for "pc037"; if that load fails, table, name and Codepage all stay as they
// were.
void setnew_dos_codepage(int page) {
  nls_log("setnew_dos_codepage: %d\n", Codepage);
  if (page == Codepage || page <= 0 || page > 999) return;
  char name[16];
  snprintf(name, sizeof name, "pc%03d", page);
  kcsTable *table = load(name);
  if (!table) {
    nls_log_masked(LOG_LIB_TRACE, "setnew_dos_codepage: kcs_get_table fail %s %d\n", name, kcs_errno);
    return;
  }
  replace(&dos_table, table);
  snprintf(dos_table_name, sizeof dos_table_name, "%s", name);
  Codepage = page;
}

// The tables are installed even when the page was unchanged or refused, so the caller detects a
// refusal by comparing the result with the page it asked for.
int setnew_dos_in_codepage(int page) {
  setnew_dos_codepage(page);
  kcs_set_tables(unix_table, dos_table);
  return Codepage;
}

// Same switch as setnew_dos_in_codepage, with the two tables installed in the opposite order.
int setnew_dos_out_codepage(int page) {
  setnew_dos_codepage(page);
  kcs_set_tables(dos_table, unix_table);
  return Codepage;
}

int current_codepage() { return Codepage; }

// An unset path counts as not default and gives 0.
int is_nls_default() { return nls_path && strcmp(nls_path, PM_NLS_PATH) == 0; }

int is_kcs_default() { return kcspath_default && strcmp(kcspath_default, KCS_DEFAULT_PATH) == 0; }

// Acts only while page 932 is current. Returns 437 after the switch and 0 when nothing was
// changed.
int japanese_non_vga() {
  static const char who[] = "japanese_non_vga";
  if (Codepage != 932) return 0;
  kcsTable *table = load(NLS_DEFAULT_DOS_TABLE);
  if (!table) {
    nls_log("%s: kcs_get_table fail %s %d\n", who, NLS_DEFAULT_DOS_TABLE, kcs_errno);
    return 0;
  }
  nls_log("%s:change CODEPAGE to 437\n", who);
  replace(&dos_table, table);
  snprintf(dos_table_name, sizeof dos_table_name, "%s", NLS_DEFAULT_DOS_TABLE);
  Codepage = 437;
  // The host side follows the DOS side to its default, but a failure here is only logged: the DOS
  // switch stands and 437 is still returned.
  if (strcmp(unix_table_name, NLS_DEFAULT_CODESET) != 0) {
    table = load(NLS_DEFAULT_CODESET);
    if (!table) {
      nls_log("%s: kcs_get_table fail %s %d\n", who, NLS_DEFAULT_CODESET, kcs_errno);
    } else {
      nls_log("%s:change codeset to 8859\n", who);
      replace(&unix_table, table);
      snprintf(unix_table_name, sizeof unix_table_name, "%s", NLS_DEFAULT_CODESET);
    }
  }
  return Codepage;
}
