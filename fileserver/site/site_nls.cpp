// DOS_NLS_INFO and REQ_ENV_VALUE.
#include <cstdio>
#include <cstring>

#include "names/name_nls.h"
#include "nls.h"
#include "site_attr.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

constexpr int UPPER_TABLE_MAX = 128;
constexpr int CODE_PAGE_LIMIT = 1000;
constexpr size_t ENV_NAME_MAX = 50;
constexpr size_t ENV_VALUE_MAX = 1023;

// Low byte first: bytes 0x52 0x03 give 0x0352, which is 850. Unsigned bytes keep values from 0x80
// up from being sign-extended.
uint16_t read_u16(const char *p) {
  uint8_t b[2];
  memcpy(b, p, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Makes the table of the code page the DOS table, loading it only when it is
// not that already; false when it does not load.
bool install_dos_table(uint16_t page) {
  char name[16];
  snprintf(name, sizeof name, "pc%03u", page);
  if (dos_table != nullptr && strcmp(name, dos_table_name) == 0) return true;
  // The new table is fetched before the old one is released, so a failed load leaves dos_table and
  // its name as they were.
  kcsTable *table = kcs_get_table(name, kcspath_default);
  if (table == nullptr) return false;
  if (dos_table != nullptr) kcs_release_table(dos_table);
  dos_table = table;
  snprintf(dos_table_name, sizeof dos_table_name, "%s", name);
  nls_forget_direction();
  debug_printf("nls_info: code page table %s loaded\n", name);
  return true;
}

}  // namespace

void qpx_nls_info(const char *text, uint32_t text_len, uint16_t wanted, qpx_packet *reply) {
  reply->xmitCode = QPX_XMIT_NEW;
  reply->t_cnt = 0;
  // The text is two 16-bit values, country then code page. The limit keeps the page to the three
  // digits of the table name.
  if (text_len != 4 || read_u16(text + 2) >= CODE_PAGE_LIMIT) {
    reply->res = RESP_FORMAT_INVALID;
    return;
  }
  if (!install_dos_table(read_u16(text + 2))) {
    reply->res = 255;
    return;
  }
  // Set only once the table is installed, so a refused request leaves the country unchanged too.
  country = static_cast<int16_t>(read_u16(text));
  reply->res = RESP_SUCCESS;
  if (wanted == 0) return;
  int n = wanted < UPPER_TABLE_MAX ? wanted : UPPER_TABLE_MAX;
  char high[UPPER_TABLE_MAX];
  for (int i = 0; i < UPPER_TABLE_MAX; i++) high[i] = static_cast<char>(0x80 + i);
  // Translated whole, then cut: a shorter output room would refuse the lot.
  char upper[UPPER_TABLE_MAX * 4];
  int got = -1;
  if (set_nls_direction(NLS_CLIENT_TO_CLIENT) == 0) {
    nls_options(NLS_OPT_UPPER);
    got = kcs_translate_bytes(upper, sizeof upper, high, UPPER_TABLE_MAX);
  }
  // A failed translation still answers RESP_SUCCESS, but with no table bytes. Otherwise the
  // smallest of wanted, 128 and got is sent: wanted 200 with 128 translated gives 128.
  if (got < 0) n = 0;
  else if (got < n) n = got;
  memcpy(qpx_text(reply), upper, static_cast<size_t>(n));
  reply->t_cnt = static_cast<uint16_t>(n);
}

void qpx_env_value(const char *name, qpx_packet *reply) {
  char setting[ENV_NAME_MAX + 1];
  // A setting name longer than 50 characters is cut; QPXE_ takes 5 of them, which leaves 45 for
  // name.
  snprintf(setting, sizeof setting, "QPXE_%s", name);
  const char *value = getVexalEnv(setting);
  reply->xmitCode = QPX_XMIT_NEW;
  if (value == nullptr) {
    reply->res = RESP_ENVIRONMENT_INVALID;
    reply->t_cnt = 0;
    return;
  }
  const size_t len = strnlen(value, ENV_VALUE_MAX);
  memcpy(qpx_text(reply), value, len);
  qpx_text(reply)[len] = '\0';
  reply->t_cnt = static_cast<uint16_t>(len + 1);
  reply->res = RESP_SUCCESS;
}
