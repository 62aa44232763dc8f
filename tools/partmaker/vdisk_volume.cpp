#include "vdisk_volume.h"

#include <cstring>

namespace {

constexpr uint32_t FAT16_ENTRIES_PER_SECTOR = 256;
constexpr uint32_t FAT12_ENTRIES_PER_SECTOR = 341;
// Sector counts above this one are laid out as FAT16 when the clusters allow it.
constexpr uint32_t FAT12_SECTOR_LIMIT = 16343;

uint32_t fat_sectors(uint32_t sectors, uint32_t per_cluster, bool fat16) {
  uint32_t per_sector = fat16 ? FAT16_ENTRIES_PER_SECTOR : FAT12_ENTRIES_PER_SECTOR;
  uint32_t unit = per_cluster * per_sector;
  return (sectors + unit - 1) / unit;
}

// Data clusters of the layout, 0 when the system area fills the volume.
uint32_t data_clusters(uint32_t sectors, uint32_t per_cluster, uint32_t per_fat) {
  uint32_t system = VDISK_RESERVED + VDISK_FATS * per_fat + VDISK_ROOT_SECTORS;
  return sectors > system ? (sectors - system) / per_cluster : 0;
}

void fill(vdiskLayout *out, uint32_t sectors, uint32_t per_cluster, bool fat16) {
  out->sectors = sectors;
  out->sec_per_cluster = per_cluster;
  out->fat16 = fat16;
  out->sec_per_fat = fat_sectors(sectors, per_cluster, fat16);
  out->clusters = data_clusters(sectors, per_cluster, out->sec_per_fat);
}

}  // namespace

bool vdisk_layout(uint32_t sectors, vdiskLayout *out) {
  uint32_t per_cluster = 4;
  while (sectors / per_cluster > 65535) per_cluster *= 2;
  fill(out, sectors, per_cluster, sectors > FAT12_SECTOR_LIMIT);
  // Readers take the type from the cluster count: a FAT16 layout with too few
  // clusters becomes FAT12, and one with too many for its type gets larger clusters.
  if (out->fat16 && out->clusters <= FAT12_MAX_CLUSTERS) fill(out, sectors, per_cluster, false);
  // FAT16 with more clusters than that type allows gets larger clusters too.
  uint32_t most = out->fat16 ? FAT16_MAX_CLUSTERS : FAT12_MAX_CLUSTERS;
  while (out->clusters > most) {
    per_cluster *= 2;
    fill(out, sectors, per_cluster, out->fat16);
  }
  return out->clusters > 0;
}

vdiskBootSector vdisk_boot_sector(const vdiskLayout &layout) {
  vdiskBootSector b;
  memset(&b, 0, sizeof b);
  b.jump[0] = 0xEB;
  b.jump[1] = 0x00;
  b.jump[2] = 0x90;
  memcpy(b.oem, "VEXAL386", sizeof b.oem);
  b.bytes_per_sector = VDISK_SECTOR;
  b.sec_per_cluster = static_cast<uint8_t>(layout.sec_per_cluster);
  b.reserved_sectors = VDISK_RESERVED;
  b.num_fats = VDISK_FATS;
  b.root_entries = VDISK_ROOT_ENTRIES;
  if (layout.sectors <= 65535)
    b.total_sectors = static_cast<uint16_t>(layout.sectors);
  else
    b.huge_sectors = layout.sectors;
  b.media = VDISK_MEDIA;
  b.sec_per_fat = static_cast<uint16_t>(layout.sec_per_fat);
  b.sec_per_track = 1;
  b.heads = 1;
  return b;
}

int vdisk_fat_head(const vdiskLayout &layout, uint8_t head[4]) {
  head[0] = VDISK_MEDIA;
  head[1] = 0xFF;
  head[2] = 0xFF;
  head[3] = 0xFF;
  return layout.fat16 ? 4 : 3;
}
