// Requests with which the DOS side learns about the server and has it convert
// things: site attributes (feature negotiation), national tables, settings
// and name forms.
#pragma once

#include <cstdint>

#include "request/qpx_conn.h"
#include "request/qpx_packet.h"

// Protocol version of this server.
constexpr uint16_t QPX_SERVER_VERSION[3] = {6, 2, 0};
constexpr int SITE_FEATURE_VALUE_MAX = 31;

// GET_SITE_ATTR: takes the client's feature list (text, text_len bytes) and
// answers the server's.
void qpx_site_attr(const char *text, uint32_t text_len, qpx_conn *conn, qpx_packet *reply);
// DOS_NLS_INFO: code page and country; the upper-case table of 128-255.
void qpx_nls_info(const char *text, uint32_t text_len, uint16_t wanted, qpx_packet *reply);
// REQ_ENV_VALUE: the value of the setting QPXE_ + name.
void qpx_env_value(const char *name, qpx_packet *reply);
// MAPNAME: a name converted between DOS, long-name and host forms.
void qpx_mapname(const char *name, uint16_t mode, uint32_t reply_room, qpx_packet *reply);

// The value of a feature of the client's last list (at most
// SITE_FEATURE_VALUE_MAX characters, in a buffer of the function), or nullptr.
const char *get_site_feature(const char *name);
// Whether the client named the feature, with that value when one is given.
bool has_site_feature(const char *name, const char *value);
