// Layouts of empty volumes: cluster size, FAT size and FAT type by sector count.
#include <gtest/gtest.h>

#include "vdisk_volume.h"

namespace {

struct layoutCase {
  uint32_t kb;
  uint32_t sec_per_cluster;
  uint32_t sec_per_fat;
  bool fat16;
};

TEST(VdiskLayout, KnownSizes) {
  const layoutCase cases[] = {
      {1440, 4, 3, false},       // floppy size
      {8171, 4, 12, false},      // last size of the plain FAT12 rule
      {8172, 4, 12, false},      // FAT16 by size, but 4075 clusters: FAT12
      {8186, 4, 13, false},      // 4084 clusters, the most of FAT12
      {8190, 8, 7, false},       // 4086 clusters of 4 sectors: 2044 of 8
      {8191, 4, 16, true},       // 4085 clusters: FAT16
      {300000, 16, 147, true},
      {2097060, 64, 256, true},  // 65524 clusters, the most of FAT16
      {2097151, 128, 128, true}, // 65527 clusters of 64 sectors: 32765 of 128
  };
  for (const auto &c : cases) {
    vdiskLayout l{};
    ASSERT_TRUE(vdisk_layout(c.kb * 2, &l)) << c.kb;
    EXPECT_EQ(l.sec_per_cluster, c.sec_per_cluster) << c.kb;
    EXPECT_EQ(l.sec_per_fat, c.sec_per_fat) << c.kb;
    EXPECT_EQ(l.fat16, c.fat16) << c.kb;
  }
}

// Every size keeps its cluster count in the range of its FAT type, and its FAT
// holds an entry for every cluster.
TEST(VdiskLayout, TypeFollowsClusterCount) {
  for (uint32_t sectors = 16; sectors < VDISK_SECTOR_LIMIT; sectors += sectors < 70000 ? 1 : 97) {
    vdiskLayout l{};
    ASSERT_TRUE(vdisk_layout(sectors, &l)) << sectors;
    uint32_t data = sectors - 1 - 2 * l.sec_per_fat - 8;
    ASSERT_EQ(l.clusters, data / l.sec_per_cluster) << sectors;
    if (l.fat16) {
      EXPECT_GT(l.clusters, FAT12_MAX_CLUSTERS) << sectors;
      EXPECT_GE(l.sec_per_fat * 256, l.clusters + 2) << sectors;
    } else {
      EXPECT_LE(l.clusters, FAT12_MAX_CLUSTERS) << sectors;
      EXPECT_GE(l.sec_per_fat * 512 * 2 / 3, l.clusters + 2) << sectors;
    }
  }
}

TEST(VdiskLayout, TooSmallForAnyCluster) {
  vdiskLayout l{};
  EXPECT_FALSE(vdisk_layout(2, &l));
  EXPECT_FALSE(vdisk_layout(12, &l));
  EXPECT_TRUE(vdisk_layout(16, &l));
}

TEST(VdiskBootSector, Fields) {
  vdiskLayout small{}, big{};
  ASSERT_TRUE(vdisk_layout(2880, &small));
  ASSERT_TRUE(vdisk_layout(600000, &big));
  vdiskBootSector b = vdisk_boot_sector(small);
  auto *raw = reinterpret_cast<const uint8_t *>(&b);
  EXPECT_EQ(raw[0], 0xEB);
  EXPECT_EQ(raw[1], 0x00);
  EXPECT_EQ(raw[2], 0x90);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw + 3), 8), "VEXAL386");
  EXPECT_EQ(raw[11] | raw[12] << 8, 512);
  EXPECT_EQ(raw[13], 4);
  EXPECT_EQ(raw[17], 128);
  EXPECT_EQ(raw[19] | raw[20] << 8, 2880);
  EXPECT_EQ(raw[21], 0xF8);
  EXPECT_EQ(raw[22], 3);
  EXPECT_EQ(raw[510], 0);
  EXPECT_EQ(raw[511], 0);
  vdiskBootSector h = vdisk_boot_sector(big);
  raw = reinterpret_cast<const uint8_t *>(&h);
  EXPECT_EQ(raw[19] | raw[20] << 8, 0);
  EXPECT_EQ(raw[32] | raw[33] << 8 | raw[34] << 16 | raw[35] << 24, 600000);
  uint8_t head[4];
  EXPECT_EQ(vdisk_fat_head(small, head), 3);
  EXPECT_EQ(vdisk_fat_head(big, head), 4);
  EXPECT_EQ(head[0], 0xF8);
  EXPECT_EQ(head[3], 0xFF);
}

}  // namespace
