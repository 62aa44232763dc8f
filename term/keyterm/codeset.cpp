/*
 * Turns typed host bytes into characters of the guest's code page by way of the kcs tables.
 * kt_codeset_init has to load both tables before translate_key is used. Later kt_codepage_changed
 * asks the keyboard node for the page and switches the DOS table only when the answer differs from
 * the last one.
 */
#include "codeset.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "kbd_node.h"
#include "kcs.h"
#include "keyterm_state.h"
#include "nls.h"
#include "printmsg.h"

namespace {

constexpr uint16_t kUserDefaultChar = '*';
constexpr uint16_t kDosCountry = 1;
// Starts at 0, so the first non-zero answer switches the tables.
int last_answer = 0;  // the page the node gave last

void log_tables() { kt_log(KT_LOG_ANY, "translating from <%s> to <%s>\n", unix_table_name, dos_table_name); }

}  // namespace

void kt_codeset_init() {
  setup_nls();
  nlstable_init();
  kcs_set_options(KCS_MODE_SINGLE, kUserDefaultChar, kDosCountry);
  log_tables();
  // Output table first: host bytes in, DOS bytes out.
  if (kcs_set_tables(dos_table, unix_table) != 0)
    printmsg("BAD_KCS_SET_TBL", PM_FATAL, stderr, "%s%s%d", unix_table_name, dos_table_name, kcs_errno);
}

uint8_t translate_key(uint8_t host) {
  char in = char(host), out[8] = {char(host)};
  // When nothing was translated the host byte passes unchanged, whatever the call left in out.
  if (kcs_translate_bytes(out, sizeof out, &in, 1) < 1) out[0] = char(host);
  auto dos = static_cast<uint8_t>(out[0]);
  kt_log(KT_LOG_BYTES, "translated (%x) to (%x)\n", host, dos);
  return dos;
}

void kt_codepage_changed() {
  kt_log(KT_LOG_ANY, "keyterm received SIGTRAP\n");
  kbdCodepageRequest request = {uint32_t(kt.parent), 0, 0};
  if (ioctl(kt.kbd_fd, VIOC_GETCODEPAGE, &request) < 0) {
    kt_log(KT_LOG_ANY, "keyterm:getcodepage fails <%d>\n", errno);
    return;
  }
  if (request.codepage == last_answer) {
    kt_log(KT_LOG_ANY, "keyterm: no code page change <%d>\n", request.codepage);
    return;
  }
  last_answer = request.codepage;
  setnew_dos_out_codepage(request.codepage);
  log_tables();
}
