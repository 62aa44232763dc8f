// File-server calls the monitor makes: the ones the file server provides come
// from its headers; the rest are in fs_standin.cpp until the file server has them.
#pragma once

#include <cstdint>

#include "name_lookup.h"  // disable_namecache, invalidate_namecache
#include "name_map.h"     // set_map_*, set_map_hash_len, case_mapping
#include "name_nls.h"     // set_nls_direction

// Stand-ins (fs_standin.cpp).
extern int drive_unix_locking;
extern int maxUDesc;
extern int vfCacheSize;
void svcache_set_drive(int drive);

// The file server's case-mapping switch of the current drive.
inline int &drive_case_mapping = case_mapping;
