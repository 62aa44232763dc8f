// Features negotiated with the client by GET_SITE_ATTR.
#pragma once

#include <cstdint>

enum : uint16_t {
  QPX_FEAT_FAST_LSEEK = 0x1,  // fast seek replies; reads and writes may seek first
  QPX_FEAT_ERR_FILTER = 0x2,  // DOS errors reach the client unfiltered
  QPX_FEAT_FAST_FIND = 0x4,   // several entries per search reply
  QPX_FEAT_WIN4 = 0x8,        // long-name client
};

// Process-wide feature word; only QPX_FEAT_FAST_LSEEK is on at start.
extern uint16_t bridge_ver_flags;

inline bool client_has_win4() { return (bridge_ver_flags & QPX_FEAT_WIN4) != 0; }
