// Layout of an empty DOS volume in a host file: boot sector, two FATs, a root
// directory of 128 entries and the data area, 512-byte sectors, no partition table.
#pragma once

#include <cstdint>

constexpr uint32_t VDISK_SECTOR = 512;
constexpr uint32_t VDISK_ROOT_ENTRIES = 128;
constexpr uint32_t VDISK_ROOT_SECTORS = VDISK_ROOT_ENTRIES * 32 / VDISK_SECTOR;
constexpr uint32_t VDISK_RESERVED = 1;
constexpr uint32_t VDISK_FATS = 2;
constexpr uint8_t VDISK_MEDIA = 0xF8;
// Sector counts from this one up are refused (2 GB).
constexpr uint32_t VDISK_SECTOR_LIMIT = 0x400000;
// Cluster counts that decide the FAT type in every FAT implementation.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;

#pragma pack(push, 1)
struct vdiskBootSector {
  uint8_t jump[3];
  char oem[8];
  uint16_t bytes_per_sector;
  uint8_t sec_per_cluster;
  uint16_t reserved_sectors;
  uint8_t num_fats;
  uint16_t root_entries;
  uint16_t total_sectors;
  uint8_t media;
  uint16_t sec_per_fat;
  uint16_t sec_per_track;
  uint16_t heads;
  uint16_t hidden_sectors;
  uint16_t zero;
  uint32_t huge_sectors;
  uint8_t rest[476];
};
#pragma pack(pop)
static_assert(sizeof(vdiskBootSector) == VDISK_SECTOR, "boot sector is one sector");

struct vdiskLayout {
  uint32_t sectors;       // N
  uint32_t sec_per_cluster;  // C
  uint32_t sec_per_fat;   // F
  uint32_t clusters;      // data clusters
  bool fat16;
};

// Layout of a volume of `sectors` sectors. The FAT type follows from the cluster
// count; false when no FAT12 or FAT16 layout holds a data cluster.
bool vdisk_layout(uint32_t sectors, vdiskLayout *out);
// The boot sector of a layout.
vdiskBootSector vdisk_boot_sector(const vdiskLayout &layout);
// Bytes that start each FAT (the media byte and the end marks): 3 or 4.
int vdisk_fat_head(const vdiskLayout &layout, uint8_t head[4]);
