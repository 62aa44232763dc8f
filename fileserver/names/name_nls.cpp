/*
 * Selects code-set tables in the library and runs its conversions. Each translation sets a
 * direction, then the options, and only then calls the library, because both are library state
 * that an earlier call may have left different. The last direction and client are remembered to
 * skip a repeated selection. Conversion between host text and 16-bit characters uses the host
 * table on both sides, with strict options.
 */
#include "name_nls.h"

#include "nls.h"
#include "request/qpx_log.h"
#include "vxllog.h"

namespace {

int client_choice = NLS_CLIENT_DOS;
int last_direction;  // 0: none
int last_client;

kcsTable *client_table() { return client_choice == NLS_CLIENT_WINDOWS ? win_table : dos_table; }

}  // namespace

int set_nls_client(int choice) {
  int previous = client_choice;
  client_choice = choice;
  return previous;
}

void nls_forget_direction() {
  last_direction = 0;
  last_client = 0;
}

int set_nls_direction(int direction) {
  // The client is compared as well, so a set_nls_client call takes effect at the next selection
  // without nls_forget_direction.
  if (direction == last_direction && client_choice == last_client) return 0;
  kcsTable *in, *out;
  switch (direction) {
    case NLS_CLIENT_TO_CLIENT: in = client_table(); out = client_table(); break;
    case NLS_CLIENT_TO_HOST: in = client_table(); out = unix_table; break;
    case NLS_HOST_TO_CLIENT: in = unix_table; out = client_table(); break;
    case NLS_HOST_TO_HOST: in = unix_table; out = unix_table; break;
    default:
      nls_forget_direction();
      return -1;
  }
  int rc = kcs_set_tables(out, in);
  if (rc != 0) {
    // After a refusal the remembered selection is cleared, or a repeat of it would answer 0
    // without trying the tables again.
    nls_forget_direction();
    return rc;
  }
  last_direction = direction;
  last_client = client_choice;
  return 0;
}

void nls_options(uint16_t options) {
  kcs_set_options(options, static_cast<uint8_t>(NLS_SUBSTITUTE), static_cast<uint16_t>(country));
}

namespace {

int translate(int direction, const char *in, char *out, const char *what) {
  int rc = set_nls_direction(direction);
  if (rc != 0) return rc;
  nls_options(NLS_OPT_PLAIN);
  rc = kcs_translate_string(out, NLS_TEXT_LIMIT, in);
  if (dbgEnable & QPX_LOG_NAMES) debug_printf("%s: %s\n", what, out);
  return rc;
}

}  // namespace

int cvt_to_unix(const char *dos, char *out) {
  return translate(NLS_CLIENT_TO_HOST, dos, out, "cvt_to_unix");
}

int cvt_to_dos(const char *host, char *out) {
  return translate(NLS_HOST_TO_CLIENT, host, out, "cvt_to_dos");
}

namespace {

bool select_host_strict() {
  if (set_nls_direction(NLS_HOST_TO_HOST) != 0) return false;
  nls_options(NLS_OPT_STRICT);
  // Cleared because the callers judge the conversion by kcs_errno, and an older error would fail a
  // good one.
  kcs_errno = 0;
  return true;
}

}  // namespace

int host_to_wide(const char *in, uint16_t *out, int out_len) {
  if (!select_host_strict()) return -1;
  int n = kcs_convert_in(out, out_len, reinterpret_cast<const uint8_t *>(in), 0);
  return n < 0 || kcs_errno != 0 ? -1 : n;
}

int host_from_wide(const uint16_t *in, char *out, int out_size) {
  if (!select_host_strict()) return -1;
  int n = kcs_convert_out(reinterpret_cast<uint8_t *>(out), out_size, in, 0);
  return n < 0 || kcs_errno != 0 ? -1 : n;
}

bool host_first_char(const char *in, uint16_t *ch) {
  if (!select_host_strict()) return false;
  if (in[0] == '\0') {
    *ch = 0;
    return true;
  }
  int n = kcs_convert_in(ch, 0, reinterpret_cast<const uint8_t *>(in), 0);
  return n == 1 && kcs_errno == 0;
}
