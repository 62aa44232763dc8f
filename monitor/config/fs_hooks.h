// File-server state and calls that the monitor's start-up and drive table use.
#pragma once

#include <cstdint>

#include "io/svcache.h"         // svcache_set_drive
#include "io/vdesc_table.h"     // maxUDesc, vfCacheSize, vf_host_lock
#include "names/name_lookup.h"  // disable_namecache, invalidate_namecache
#include "names/name_map.h"     // set_map_*, set_map_hash_len, case_mapping
#include "names/name_nls.h"     // set_nls_direction

// The file server's switches of the current drive: UNIX locking (recorded
// with every open) and case mapping.
inline int &drive_unix_locking = vf_host_lock;
inline int &drive_case_mapping = case_mapping;
