// File version cache: a version number per inode on the personal drive (and
// one optional shared drive) that goes up each time a file of that inode is
// deleted, so that the client can tell a file from a later one that got the
// same inode number.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "request/qpx_packet.h"

constexpr uint32_t SVCACHE_MAX_INUM = 0xFFFFF;     // 20-bit inode numbers
constexpr uint32_t SVCACHE_VERSION_MASK = 0xFFF;   // 12-bit version numbers
constexpr uint8_t SVCACHE_CTRL_DEFAULT = 0x0F;
constexpr uint8_t SVCACHE_CTRL_WRITABLE = 0x02;   // writable files may be cached
constexpr uint32_t SVCACHE_LOG = 0x800;

// Session start: the personal drive's device, VEXAL_VCACHE and
// VEXAL_VCACHE_SHARED_DRIVE; the table starts empty.
void init_svcache();
// The current drive changed.
void svcache_set_drive(int drive);
// Fills drvNum (control value) and versNum (version id) of an open's reply.
void cache_ctrl(const char *path, const struct stat *st, qpx_packet *reply);
uint16_t svcache_get_version(const struct stat *st);
// The file was deleted: its inode's version goes up by one.
void svcache_delete(const char *path, const struct stat *st);
