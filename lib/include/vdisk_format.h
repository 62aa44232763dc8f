// Records of disk images that more than one program reads: the header of a
// virtual disk file and the partition table of a master boot record
// (little-endian on the disk, as they lie on i386).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Header of a virtual disk file, at file offset 0.
struct dev_info {
  uint16_t di_magic;  // DEV_INFO_MAGIC
  uint16_t di_nheads;
  uint16_t di_spt;
  uint16_t di_ncylinders;
  uint32_t di_offset;  // byte offset of sector 0 of the disk in the file
};
static_assert(sizeof(dev_info) == 12, "virtual disk header is 12 bytes");
constexpr uint16_t DEV_INFO_MAGIC = 0xDE10;
// Where the files the disk server creates put sector 0.
constexpr uint32_t DEV_INFO_DATA_OFFSET = 512;

struct partentry {
  uint8_t boot_ind;
  uint8_t begin_head;
  uint8_t begin_sector;
  uint8_t begin_cyl;
  uint8_t type;
  uint8_t end_head;
  uint8_t end_sector;
  uint8_t end_cyl;
  uint32_t start_sector;  // from this table's own sector (primary: from the disk's start)
  uint32_t num_sectors;
};
static_assert(sizeof(partentry) == 16, "partition entry is 16 bytes");

// A master boot record, or the table of one link of an extended partition.
struct partTable {
  uint8_t boot[446];
  partentry part[4];
  uint16_t sig_word;
};
static_assert(sizeof(partTable) == 512, "partition table is one sector");
#pragma pack(pop)

constexpr uint16_t PART_SIGNATURE = 0xAA55;
// Extended-partition entries: the CHS and the LBA kind.
constexpr uint8_t PART_TYPE_EXTENDED = 0x05;
constexpr uint8_t PART_TYPE_EXTENDED_LBA = 0x0F;
