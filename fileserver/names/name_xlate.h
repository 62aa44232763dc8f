// Path translation between the DOS side and the host.
#pragma once

#include <cstdint>

// cvtMode of a request from its long-name flag word.
uint32_t cvt_mode_of(uint32_t lfn_word);

// DOS path to host path (host_path: NAME_PATH_BUF bytes): code sets,
// separators, case, and the host names behind mapped DOS names. 0; -1 for
// missing arguments or a path that fails FCVT_EXISTS or FCVT_NO_DUPS; or the
// code-set library's negative result.
int cvt_fname_to_unix(uint32_t cvt_mode, const char *dos_path, char *host_path);
// Host path, or one directory entry when inode is nonzero, to its DOS form
// (dos_path: NAME_PATH_BUF bytes); base is the directory of a relative host
// path. 0, or the mapping's or the library's nonzero result.
int cvt_fname_to_dos(uint32_t cvt_mode, const char *base, const char *host_path, char *dos_path,
                     uint32_t inode);
