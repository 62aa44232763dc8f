// DOS attribute byte of a host file, and the per-file record of the hidden and
// system bits that host modes cannot hold.
#pragma once

#include <cstdint>
#include <sys/stat.h>

enum : uint8_t {
  DOS_ATTR_READONLY = 0x01,
  DOS_ATTR_HIDDEN = 0x02,
  DOS_ATTR_SYSTEM = 0x04,
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
};

// The DOS attributes of the file with status st and host path path.
uint8_t dos_attributes(const struct stat *st, const char *path);

// Kept hidden and system bits of a file, by device (low and high word) and inode.
uint8_t get_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino);
// Keeps bits 0x06 of bits (none removes the record); 0 when memory ran out, else 1.
int set_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino, uint8_t bits);
void remove_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino);
