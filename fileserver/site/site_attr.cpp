/*
 * Exchanges feature lists with a client: its comma-separated list is stored, the features in it
 * are switched on, and the reply carries the server's own list plus what was granted. The stored
 * list and bridge_ver_flags are shared by the whole process. The list must be stored before the
 * features are applied, because they are looked up through the same functions that other code uses
 * for queries.
 */
#include "site_attr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nls.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

// Null until a first list arrives; find_item treats that as an empty list.
char *client_features;  // the client's last list (owned)

// The value of the item named exactly `name` in a comma-separated list.
bool find_item(const char *list, const char *name, std::string *value) {
  const size_t n = strlen(name);
  for (const char *item = list; item != nullptr && *item != '\0';) {
    const char *end = strchr(item, ',');
    const size_t len = end ? static_cast<size_t>(end - item) : strlen(item);
    // Searching only within the item keeps a bare name from taking a later item's value: in
    // "WIN4,QPX=1.0" WIN4 is found with an empty value.
    const char *eq = static_cast<const char *>(memchr(item, '=', len));
    const size_t name_len = eq ? static_cast<size_t>(eq - item) : len;
    if (name_len == n && strncmp(item, name, n) == 0) {
      if (eq) value->assign(eq + 1, item + len - (eq + 1));
      else value->clear();
      if (value->size() > SITE_FEATURE_VALUE_MAX) value->resize(SITE_FEATURE_VALUE_MAX);
      return true;
    }
    item = end ? end + 1 : nullptr;
  }
  return false;
}

struct flag_feature {
  const char *name;
  uint16_t bit;
  const char *echo;  // nullptr: not echoed
};
const flag_feature flag_features[] = {
    {"FAST_LSEEK", QPX_FEAT_FAST_LSEEK, ",FAST_LSEEK=1.0"},
    {"FAST_FIND", QPX_FEAT_FAST_FIND, ",FAST_FIND=1.0"},
    {"WIN4", QPX_FEAT_WIN4, ",WIN4=1.0"},
    {"ERR_FILTER", QPX_FEAT_ERR_FILTER, nullptr},
};

void apply_features(qpx_conn *conn, std::string *server) {
  for (const flag_feature &f : flag_features) {
    if (!has_site_feature(f.name, nullptr)) continue;
    bridge_ver_flags |= f.bit;
    if (f.echo) *server += f.echo;
  }
  // PID_TABLE changes nothing: the sharing rule it names is always in force.
  if (const char *size = get_site_feature("MAXRWSIZE")) {
    // Base 0 accepts decimal, octal and 0x forms. The size echoed is the one granted, not the one
    // asked for, and 0 is not echoed.
    uint32_t granted = set_pack_text_size(conn, static_cast<uint32_t>(strtoul(size, nullptr, 0)));
    if (granted != 0) {
      char echo[32];
      snprintf(echo, sizeof echo, ",MAXRWSIZE=%u", granted);
      *server += echo;
    }
  }
  uint16_t *v = conn->client_version;
  const char *version = get_site_feature("QPX");
  // A version already known for the connection is kept. Missing parts stay 0, so "4" gives 4.0.0.
  if (version && v[0] == 0 && v[1] == 0 && v[2] == 0) {
    short a = 0, b = 0, c = 0;
    if (sscanf(version, "%hd.%hd.%hd", &a, &b, &c) >= 1) {
      v[0] = static_cast<uint16_t>(a);
      v[1] = static_cast<uint16_t>(b);
      v[2] = static_cast<uint16_t>(c);
    }
  }
}

}  // namespace

// The text lives in a static string that the next successful lookup overwrites, so use or copy it
// before asking again.
const char *get_site_feature(const char *name) {
  static std::string value;
  return find_item(client_features, name, &value) ? value.c_str() : nullptr;
}

bool has_site_feature(const char *name, const char *value) {
  std::string found;
  if (!find_item(client_features, name, &found)) return false;
  return value == nullptr || found == value;
}

void qpx_site_attr(const char *text, uint32_t text_len, qpx_conn *conn, qpx_packet *reply) {
  char base[64 + NLS_TABLE_NAME_MAX];
  snprintf(base, sizeof base, "F=1,QPX=%d.%d.%d,KCSTBL=%s,EMFIRST=1.0", QPX_SERVER_VERSION[0],
           QPX_SERVER_VERSION[1], QPX_SERVER_VERSION[2], unix_table_name);
  std::string server = base;
  debug_printf("Client Features:\n\t%s\n", text_len ? text : "");
  debug_printf("Base Server Features:\n\t%s\n", base);
  reply->xmitCode = QPX_XMIT_NEW;
  if (text_len == 0) {
    reply->res = RESP_DATA_INVALID;
  } else {
    // Flags from the former list must not survive into the new one, since apply_features only adds
    // bits.
    bridge_ver_flags = 0;
    char *copy = strdup(text);
    if (copy == nullptr) {
      reply->res = RESP_INSUFFICIENT_MEMORY;
    } else {
      // Freed only once the copy exists, so a failed strdup leaves the former list in place.
      free(client_features);
      client_features = copy;
      apply_features(conn, &server);
      reply->res = RESP_SUCCESS;
    }
  }
  // The server's list goes out whatever the result code, and t_cnt includes the terminating null.
  memcpy(qpx_text(reply), server.c_str(), server.size() + 1);
  reply->t_cnt = static_cast<uint16_t>(server.size() + 1);
  debug_printf("Final Server Features:\n\t%s\n", server.c_str());
  debug_printf("Internal version flags: %#x\n", bridge_ver_flags);
}
