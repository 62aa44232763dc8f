// Search contexts of the directory search: numbered records that keep an open
// directory stream, the pattern, the attributes and a read-ahead reply.
//
// Positions handed to the client are ordinals (entries read from the start of
// the directory), never host stream cookies. Only a few streams stay open at a
// time: the least recently used context gives its stream up and reopens it,
// skipping to its ordinal, when it is used again, so that abandoned searches
// never use up the descriptors that opens need.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <string>
#include <vector>

#include "request/qpx_packet.h"

constexpr int SEARCH_BLOCK_SIZE = 50;
constexpr int SEARCH_BLOCKS_MAX = 500;
constexpr int SEARCH_CONTEXTS_MAX = SEARCH_BLOCK_SIZE * SEARCH_BLOCKS_MAX;
// Directory streams open at once.
constexpr int SEARCH_STREAMS_MAX = 16;
// fdsc of a reply that has no context.
constexpr uint16_t SEARCH_NO_CONTEXT = 65535;

// Log bits: search traces and context traces.
constexpr uint32_t SEARCH_LOG = 0x00200000;
constexpr uint32_t SEARCH_CTX_LOG = 0x00100000;

struct search_ctx {
  DIR *dir;                   // nullptr while the stream is given up
  std::string path;           // empty: the context is free
  std::string pattern;
  uint8_t attr;
  int number;
  int findMode;               // 0 DOS search, 1 listing with host names and owners
  uint32_t cvtMode;
  uint16_t pid;
  uint32_t position;          // ordinal of the stream's next entry
  uint32_t saved;             // ordinal after the last entry answered
  std::vector<long> marks;    // stream cookie before each ordinal read so far
  uint64_t lastUse;
  bool device;                // the search was for a DOS device name
  qpx_packet *readAhead;      // header and QPX_TEXT_MAX bytes of text
};

// Context number, or -1 (full table, no memory, directory not opened).
int add_dir(const char *path, const char *pattern, int findMode, uint32_t cvtMode, uint8_t attr,
            uint16_t pid);
void del_dir(search_ctx *ctx);
// The context made current with its stream open at its saved position;
// nullptr when the number names no context or the stream cannot be reopened.
search_ctx *swapin_dir(int number);
// Drops every context of a DOS process; clears the once-only reports.
void deldir_pid(uint16_t pid);
// The read-ahead reply of the context (allocated on first call); nullptr
// when there is no memory.
qpx_packet *getbufaddr(search_ctx *ctx);

// Next entry of the stream (counting ordinals); nullptr at the end.
struct dirent *search_read(search_ctx *ctx);
// Moves the stream to an ordinal; false when the stream is lost.
bool search_seek(search_ctx *ctx, uint32_t ordinal);

// Contexts in use, and those with an open stream.
int search_open_count();
int search_stream_count();
