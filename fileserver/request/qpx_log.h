// Bits of the session monitor's log mask (DOS_LOG) that the file server tests.
#pragma once

#include <cstdint>

enum : uint32_t {
  QPX_LOG_TRACE = 0x2,            // packet trace
  QPX_LOG_DUMP = 0x4,             // packet text dump
  QPX_LOG_COUNTS = 0x10,          // descriptor counts, record locks, time conversion
  QPX_LOG_ATTR = 0x20,            // file attributes
  QPX_LOG_HEADER = 0x20000,       // packet header lines of the trace
  QPX_LOG_DUMP_RW = 0x40000,      // read and write data in the dump
  QPX_LOG_DUMP_SEARCH = 0x80000,  // search and national-table replies in the dump
  QPX_LOG_REQUESTS = 0x400000,    // one line per request
  QPX_LOG_NAMES = 0x1000000,      // name translation and mapping
  QPX_LOG_TUNNEL = 0x2000000,     // long-name tunneling
};
