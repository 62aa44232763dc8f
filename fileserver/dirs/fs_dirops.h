// Delete, rename, directories and seek: QPX_DELETE, RENAME, RENAME_NEW,
// MKDIR, RMDIR and L_SEEK. Delete and rename take DOS wildcards in the last
// component; every file is opened exclusively first, so that a file that any
// session has open is refused by the sharing rules.
#pragma once

#include <cstdint>

#include "request/qpx_packet.h"

void qpx_delete(const char *name, uint8_t attr, uint16_t pid, qpx_packet *reply, uint8_t req,
                uint32_t lfnWord);
// Removes one plain file; 1 when removed, 0 with res set (unchanged for a
// name that is not a plain file).
int delete_common(const char *path, uint16_t pid, uint8_t req, qpx_packet *reply);
void qpx_rename(const char *source, const char *target, uint8_t req, int mode, qpx_packet *reply,
                uint16_t pid, uint32_t sourceLfn, uint32_t targetLfn);
// The DOS rename substitution of source by pattern into result (at least
// strlen(source) + strlen(pattern) + 1 bytes).
void rename_pattern(const char *source, const char *pattern, char *result);
// Moves source to target, never over an existing name: 0 moved, 1 failed,
// 2 refused (the host's permissions, or the target exists).
int rename_file(const char *source, const char *target);
void qpx_mkdir(const char *name, qpx_packet *reply, uint8_t req, uint32_t lfnWord);
void qpx_rmdir(const char *name, qpx_packet *reply, uint8_t req, uint32_t lfnWord);
// Removes a directory whose only entry is its ".mappedfiles"; 0, or -1 with errno.
int rmdir_mapped(const char *dir);
void qpx_lseek(int vDesc, int32_t offset, int origin, uint16_t inode, qpx_packet *reply, uint8_t req);
