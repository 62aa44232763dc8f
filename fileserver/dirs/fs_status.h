// Status, directory and attribute requests: FILE_SIZE, SET_STATUS,
// FS_STATUS, DEVICE_INFO_C, CHDIR, GETWD, EXIT, CHMOD and LOCK.
#pragma once

#include <cstdint>

#include "request/qpx_conn.h"
#include "request/qpx_packet.h"

// Directory settings file read by CHMOD.
constexpr const char QPXSET_FILE[] = ".qpxset";

void qpx_file_size(const char *name, int recordSize, qpx_packet *reply);
void qpx_set_status(const char *name, uint16_t mode, uint32_t lfnWord, qpx_packet *reply);
void qpx_fstatus(const char *name, uint32_t lfnWord, const qpx_conn *conn, qpx_packet *reply);
void qpx_device_info(int vDesc, qpx_packet *reply);
void qpx_chdir(const char *name, uint32_t lfnWord, qpx_packet *reply);
void qpx_getwd(uint32_t cvtMode, qpx_packet *reply);
void qpx_exit(uint16_t pid, qpx_packet *reply);
void qpx_chmod(const char *name, int mode, uint8_t attr, uint32_t lfnWord, qpx_packet *reply);
void qpx_lock(int vDesc, int mode, uint16_t pid, uint32_t offset, uint32_t length, qpx_packet *reply);

// FS_STATUS figures of a file system: free and total blocks of blockSize bytes.
struct fs_space {
  uint16_t free4k;   // b_cnt: free space in 4096-byte units, 65535 at most
  uint16_t total4k;  // mode: total space in the same units
  uint32_t totalBlocks, freeBlocks;
  uint16_t blockSize;  // halved (the counts doubled) until it fits 16 bits
};
fs_space fs_space_of(uint64_t freeBlocks, uint64_t totalBlocks, uint64_t blockSize);

// Group and other write bits that CHMOD grants when it makes a file in dir
// writable: the first "chmod_w_bits" line of dir's ".qpxset" (trusted only
// when owned by fileOwner or root), else QPX_CHMOD_W_BITS, else 0.
unsigned chmod_w_bits(const char *dir, unsigned fileOwner);
