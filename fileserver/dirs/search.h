// Directory search: SEARCH and FIND_FIRST open a search, NEXT_SEARCH and
// NEXT_FIND continue it. One-entry searches send their reply early and read
// the next entry ahead; FAST_FIND clients get up to eight records a reply.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "request/qpx_conn.h"
#include "request/qpx_packet.h"
#include "search_ctx.h"

// One record of a FAST_FIND reply; the names follow it.
struct __attribute__((packed)) fast_find_record {
  uint16_t length;    // 17 + names, rounded up to a multiple of 4
  uint16_t mode;      // host mode, low 16 bits
  uint32_t position;  // ordinal after this entry
  uint16_t time;
  uint16_t date;
  uint32_t size;
  uint8_t attr;
};
static_assert(sizeof(fast_find_record) == 17, "fast_find_record is 17 bytes");

constexpr int FAST_FIND_RECORDS = 8;
// Subdirectory that holds a drive's volume label.
constexpr const char LABEL_DIR[] = ".labeldosdrive";

// The reply to deliver, or nullptr when the handler sent it itself.
qpx_packet *qpx_sfirst(const char *path, uint8_t req, uint8_t seq, int findMode, uint8_t attr,
                       uint16_t pid, uint32_t lfnWord, qpx_packet *reply, qpx_conn *conn);
qpx_packet *qpx_snext(const char *path, uint16_t t_cnt, uint8_t req, uint8_t seq, uint16_t fdsc,
                      uint32_t offset, uint8_t attr, qpx_packet *reply, qpx_conn *conn);

// Reads on to the next entry that the search lists; its host name (in a
// buffer of the context's caller, NAME_BUF bytes) or nullptr at the end.
const char *getdir_entry(search_ctx *ctx, struct stat *st, char *name);
// Fills a one-entry reply with the next entry, or with NO_MORE_FILES.
void fil_ra_buffer(qpx_packet *reply, search_ctx *ctx, bool groupNames);
// Names text of an entry (at most room bytes); its length.
int format_response(const search_ctx *ctx, const char *name, const struct stat *st, char *out,
                    int room, bool groupNames);
