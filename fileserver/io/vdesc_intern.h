// Shared inside the descriptor table's files.
#pragma once

#include <sys/types.h>

#include "vdesc_table.h"

constexpr int VF_CACHE_DEFAULT = 126;
constexpr int VF_FCB_DEFAULT = 5;
// FCB opens that stay findable by name (VFFCB), and entries now reclaimable.
extern int vf_fcb_limit;
extern int vf_fcb_count;

// A line of the table's log (mask bit VF_LOG).
void vf_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// open(2), repeated while interrupted.
int open_retry(const char *path, int flags, mode_t mode);
// vDesc indexes the table.
bool vf_valid(int vDesc);
// Entries to walk: none before vfInit made the table.
inline int vf_entries() { return vfCache != nullptr ? vfCacheSize : 0; }
