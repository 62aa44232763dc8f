// DOS wildcard matching of names.
#pragma once

#include <cstdint>

// 1 when name matches the DOS pattern under the conversion mode (FCVT_LFN:
// long-name rules; FCVT_8_3: base and extension apart, cut to 8.3 for an 8.3
// client; FCVT_MATCH_NOCASE: letters compared without case), else 0.
int dos_match(const char *name, const char *pattern, uint32_t mode);

// Whether s holds a DOS wildcard ('*' or '?').
bool has_dos_wildcard(const char *s);
// Whether a directory part of the DOS path (anything before its last '\\' or
// '/') holds a wildcard. Lookups match such parts against the directory's
// entries; a name that is to be made must not land in whichever entry matched.
bool dos_dir_has_wildcard(const char *dos_path);
