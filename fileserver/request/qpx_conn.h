// Connection record of the redirector and its packet buffers.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "qpx_packet.h"

// One buffer set: IN, OUT, RA1 and RA2 in one allocation.
struct pack_buf_desc {
  uint32_t size;        // bytes allocated
  uint8_t *base;        // the allocation
  uint8_t *in;          // copy of the request being served
  uint8_t *out;         // ordinary replies
  uint8_t *ra1;         // read replies
  uint8_t *ra2;
  qpx_packet *reply;    // which area holds the last reply
  uint32_t reply_len;   // its length as delivered
  uint32_t in_room;     // largest packet each area takes: text size + 64
  uint32_t out_room;
  uint32_t text_size;
};
static_assert(sizeof(pack_buf_desc) == 11 * 4, "pack_buf_desc is 11 words");

struct qpx_conn {
  uint32_t pending;       // a pending buffer set waits for update_pack_buffers
  pack_buf_desc cur;      // requests are served from this set
  pack_buf_desc next;     // the pending set
  uint32_t active;
  uid_t uid;              // real user id of the server
  int32_t desc;           // -1 when unused
  uint16_t client_version[3];  // major, minor, patch; 0 until the client tells
  // Set by the server loop when the request's drive could not be made current
  // (no entry, or its directory cannot be entered): requests that name a path
  // are then refused.
  uint32_t drive_refused;
};

// Default text size of a new connection, and the limit without QPX_MAX_PACK_TEXT.
constexpr uint32_t QPX_TEXT_SIZE_DEFAULT = 1024;
constexpr uint32_t QPX_TEXT_LIMIT_DEFAULT = 65536;
constexpr uint32_t QPX_TEXT_LIMIT_MIN = 1024;

// Zeroes every field of a buffer set.
void clear_pack_desc(pack_buf_desc *desc);
// Prepares a pending buffer set for a text size (cut to the limit); the size
// granted, or 0 when no memory could be allocated (nothing changes then).
uint32_t set_pack_text_size(qpx_conn *conn, uint32_t size);
// Installs the pending buffer set, if any.
void update_pack_buffers(qpx_conn *conn);
// Frees both buffer sets of a connection.
void free_pack_buffers(qpx_conn *conn);
