// DOS name lookup: the host path behind a DOS path, component by component,
// with a one-entry cache of the last path resolved.
#pragma once

#include <cstddef>
#include <cstdint>

// Resolves the path in place (host code set, slashes; path_size bytes) against
// the current host directory curdir. 1 done; 0 when a component is missing
// under FCVT_EXISTS or matches two entries under FCVT_NO_DUPS. "." and ".."
// are folded and never climb above the root. md_unmapfilename takes an
// absolute path relative to the current drive's root.
int unmapfilename(uint32_t cvt_mode, const char *curdir, char *path, size_t path_size);
int md_unmapfilename(uint32_t cvt_mode, const char *curdir, char *path, size_t path_size);

// The host name in directory dir behind one DOS name component (number: its
// unique number, 0 when none), at most limit bytes into out. 0 found; 1 no
// match; 2 two matches under FCVT_NO_DUPS.
int find_unixname(uint32_t cvt_mode, const char *dir, const char *name, uint32_t number,
                  int limit, char *out);

// The name cache: off for the whole run, or stale until the next path stored.
void disable_namecache();
void invalidate_namecache();
