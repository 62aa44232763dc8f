// FAT entries, names, boot record checks and the FAT type of a geometry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fat_commands.h"
#include "fat_volume.h"

namespace {

// Checks the volume layer on structures built in memory, with no image file opened. The entry and
// chain tests share a small FAT12 volume of 300 clusters, whose last number is 301 because
// numbering starts at 2. The boot record and geometry tests start from one valid floppy record and
// alter its fields, so a failure points to the altered value. The name tests go from typed text to
// the directory field and back to the shown form.
fatVolume fat12_volume() {
  fatVolume v;
  v.fat.assign(512, 0);
  v.fat16 = false;
  v.cluster_count = 300;
  v.last_cluster = 301;
  return v;
}

TEST(FatEntries, Fat12SharedBytesKeepTheNeighbour) {
  fatVolume v = fat12_volume();
  fat_set(v, 2, 0xABC);
  fat_set(v, 3, 0x123);
  EXPECT_EQ(fat_get(v, 2), 0xABCu);
  EXPECT_EQ(fat_get(v, 3), 0x123u);
  // Entries 2 and 3 share the byte at 4: low nibble of 3, high nibble of 2.
  EXPECT_EQ(v.fat[3], 0xBC);
  EXPECT_EQ(v.fat[4], 0x3A);
  EXPECT_EQ(v.fat[5], 0x12);
  // Rewriting entry 3 with all bits set would spill into entry 2 if the shared byte were not
  // masked.
  fat_set(v, 3, 0xFFF);
  EXPECT_EQ(fat_get(v, 2), 0xABCu);
  EXPECT_EQ(fat_end_mark(v), 0xFFFu);
}

// The walk from 2 passes 3 and 4 and gives 3. The walk from 10 swings between 10 and 11 until the
// count reaches 300, and the one from 20 meets 400, above 301; both give 0.
TEST(FatEntries, ChainsWithLoopsAndBadLinksCountZero) {
  fatVolume v = fat12_volume();
  fat_set(v, 2, 3);
  fat_set(v, 3, 4);
  fat_set(v, 4, 0xFFF);
  fat_set(v, 10, 11);
  fat_set(v, 11, 10);   // loop
  fat_set(v, 20, 400);  // beyond the last cluster
  EXPECT_EQ(fat_cluster_count(v, 2), 3u);
  EXPECT_EQ(fat_cluster_count(v, 10), 0u);
  EXPECT_EQ(fat_cluster_count(v, 20), 0u);
}

TEST(FatNames, ShownAndMade) {
  struct nameCase {
    const char *typed;
    // Eleven characters of the padded field plus the terminating zero.
    const char field[12];
    const char *shown;
  };
  const nameCase cases[] = {
      {"hello.txt", "HELLO   TXT", "hello.txt"},
      {"readme", "README     ", "readme"},
      {"longername.text", "LONGERNATEX", "longerna.tex"},
  };
  for (const auto &c : cases) {
    uint8_t field[11];
    fat_make_name(c.typed, field);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 11), c.field) << c.typed;
    dirEntry e{};
    memcpy(e.name, field, 8);
    memcpy(e.ext, field + 8, 3);
    EXPECT_EQ(fat_shown_name(e), c.shown) << c.typed;
  }
  dirEntry e5{};
  // The literal is split because B is a hex digit and would otherwise be read as part of the \x05
  // escape.
  memcpy(e5.name, "\x05" "BC     ", 8);
  memcpy(e5.ext, "   ", 3);
  EXPECT_EQ(fat_shown_name(e5), "\xE5" "bc");
}

TEST(FatNames, SafeHostNames) {
  for (const char *ok : {"a.txt", "\xE5" "bc", "x-y"}) EXPECT_TRUE(fat_safe_host_name(ok)) << ok;
  for (const char *no : {"", ".", "..", "a/b", "c\x01" "d", "e\x7f"})
    EXPECT_FALSE(fat_safe_host_name(no)) << no;
}

// The system area of this record takes 33 sectors: 1 reserved, 2 FATs of 9, and 14 for 224 root
// entries of 32 bytes.
boot_record floppy() {
  boot_record b{};
  b.bootcode[0] = 0xEB;
  b.sector_size = 512;
  b.sec_per_cluster = 1;
  b.rsrvd_sectors = 1;
  b.num_fats = 2;
  b.rootdir_entries = 224;
  b.total_sectors = 2880;
  b.format_id = 0xF0;
  b.sec_per_fat = 9;
  b.sec_per_track = 18;
  b.num_heads = 2;
  return b;
}

TEST(FatBootRecord, Checks) {
  EXPECT_TRUE(fat_boot_record_valid(floppy()));
  struct breakCase {
    const char *what;
    void (*change)(boot_record &);
  };
  const breakCase cases[] = {
      {"bootcode", [](boot_record &b) { b.bootcode[0] = 0; }},
      {"sector size", [](boot_record &b) { b.sector_size = 0; }},
      {"media", [](boot_record &b) { b.format_id = 0xE8; }},
      {"fats", [](boot_record &b) { b.num_fats = 5; }},
      {"root", [](boot_record &b) { b.rootdir_entries = 0; }},
      {"heads", [](boot_record &b) { b.num_heads = 0; }},
      {"under 100 sectors", [](boot_record &b) { b.total_sectors = 99; }},
      {"under the system area", [](boot_record &b) { b.total_sectors = 100, b.sec_per_fat = 60; }},
  };
  for (const auto &c : cases) {
    // Each case starts from a fresh valid record, so its own change alone must cause the refusal.
    // In the last case the two FATs need 120 sectors, more than the 100 of the volume.
    boot_record b = floppy();
    c.change(b);
    EXPECT_FALSE(fat_boot_record_valid(b)) << c.what;
  }
}

TEST(FatGeometry, TypeFromClusterCountAndFatFitsTheFile) {
  // A FAT16 volume without type text, as partmaker writes it: 10000 KB, 4 sectors a cluster.
  boot_record b = floppy();
  b.sec_per_cluster = 4;
  b.rootdir_entries = 128;
  b.total_sectors = 20000;
  b.sec_per_fat = 20;
  b.format_id = 0xF8;
  fatVolume v;
  ASSERT_TRUE(fat_geometry(b, 20000 * 512, v));
  EXPECT_TRUE(v.fat16);
  // The system area is 1 reserved sector, two FATs of 20 and 8 sectors for 128 root entries. That
  // leaves 19951 sectors, or 4987 whole clusters, too many for FAT12.
  EXPECT_EQ(v.cluster_count, (20000u - 1 - 40 - 8) / 4);
  b.total_sectors = 16000;  // 3987 clusters
  ASSERT_TRUE(fat_geometry(b, 16000 * 512, v));
  EXPECT_FALSE(v.fat16);
  // One reserved sector and a FAT of 20 end at sector 21, while the file has only 20.
  EXPECT_FALSE(fat_geometry(b, 20 * 512, v));  // the FAT ends beyond the file
}

TEST(FatTime, DosFieldsAreLocalTime) {
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ value, so the expected numbers do not depend on the
  // host's own zone.
  tzset();
  // 15 March 1999 13:45:58 in New York (EST, UTC-5).
  EXPECT_EQ(fat_dos_to_unix(0x266F, 0x6DBD), 921523558);
  // 4 July 2001 12:00:00, daylight saving time (UTC-4).
  EXPECT_EQ(fat_dos_to_unix((21 << 9) | (7 << 5) | 4, 12 << 11), 994262400);
}

}  // namespace
