// Geometry and data offset of units over images made by the host's disk tools,
// and over crafted images that must fail without a crash or a hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "disk_fixture.h"
#include "vdisk_format.h"

namespace {

// Checks what dosfs_initdev works out from an image: heads, sectors per track, cylinders, byte
// offset and sector length of the data, and the CD-ROM flags. The tests build images under dir
// with host tools or raw writes, open them through open_unit and compare the unit's fields with a
// second source, such as sfdisk's dump, the boot sector's own bytes or an mdir listing. The opens
// share unit C, and dosfs_default_unit closes the previous image and blanks the record, so a
// unit's fields have to be checked before the next open.
class GeometryTest : public DiskTest {
 protected:
  // A unit on the image, opened with reset: initdev's answer.
  int open_unit(const std::string &path, uint32_t partition = 1) {
    dosfs_dev *u = unit('C');
    dosfs_default_unit(u);
    dosfs_set_name(u->d_name, path.c_str());
    // The assignment replaces the flags that dosfs_default_unit set. Read-only access also means
    // that dosfs_lock asks for no more than a read lock.
    u->d_flags = DF_READONLY;
    u->d_partition = partition;
    return dosfs_initdev(u, OPEN_RESET);
  }
  void write_at(const std::string &path, uint64_t offset, const void *data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_LARGEFILE, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite64(fd, data, n, off64_t(offset)), ssize_t(n));
    close(fd);
  }
  std::string read_at(const std::string &path, uint64_t offset, size_t n) {
    std::string out(n, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_LARGEFILE);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread64(fd, &out[0], n, off64_t(offset)), ssize_t(n));
    close(fd);
    return out;
  }
  // Output of a command.
  std::string output(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }
  // sfdisk -d: partition number to {start, size} in sectors.
  std::map<int, std::pair<uint64_t, uint64_t>> sfdisk_dump(const std::string &img) {
    std::map<int, std::pair<uint64_t, uint64_t>> parts;
    std::string dump = output("sfdisk -d '" + img + "'");
    size_t at = 0;
    // Each partition line starts with the image path followed directly by the partition number, so
    // the scan jumps from one occurrence of the path to the next and parses what follows it.
    // Occurrences with other text behind them, such as the one in the dump's header, fail the
    // sscanf and are skipped. An extended partition is listed like the others and gets its own
    // entry.
    while ((at = dump.find(img, at)) != std::string::npos) {
      unsigned long long start = 0, size = 0;
      int n = 0;
      if (sscanf(dump.c_str() + at + img.size(), "%d : start= %llu, size= %llu", &n, &start, &size) == 3)
        parts[n] = {start, size};
      at += img.size();
    }
    return parts;
  }
};

TEST_F(GeometryTest, ImagesOfTheHostTools) {
  std::string header = dir + "/header.vd", floppy = dir + "/floppy.img", primary = dir + "/primary.img";
  // The first image is a 512-byte header with a whole 1440 KB FAT volume appended, so its data
  // begins at byte 512 and still counts 1440 * 2 = 2880 sectors.
  sh("printf '\\020\\336\\002\\000\\022\\000\\120\\000\\000\\002\\000\\000' > '" + header + "' && truncate -s 512 '" +
     header + "' && mkfs.fat -C '" + dir + "/vol' 1440 && cat '" + dir + "/vol' >> '" + header + "'");
  sh("mdir -i '" + header + "@@512' ::");
  sh("mkfs.fat -C '" + floppy + "' 1440");
  sh("truncate -s 32M '" + primary + "' && echo 'start=2048, size=30720, type=6' | sfdisk -q '" + primary +
     "' && mkfs.fat -F 16 -n PRIMARY --offset=2048 '" + primary + "' 15360");
  auto parts = sfdisk_dump(primary);
  ASSERT_EQ(parts.count(1), 1u);
  // mkfs.fat chooses the heads and sectors per track of the partitioned image, so the expected
  // values come from its boot sector: little-endian words at bytes 24 (sectors per track) and 26
  // (heads). The cylinders are then the partition's sectors divided by heads * spt, rounded down.
  std::string boot = read_at(primary, parts[1].first * 512, 512);
  uint16_t heads = uint16_t(uint8_t(boot[26]) | uint8_t(boot[27]) << 8);
  uint16_t spt = uint16_t(uint8_t(boot[24]) | uint8_t(boot[25]) << 8);
  struct Case {
    std::string path;
    uint16_t heads, spt, cylinders;
    uint64_t offset;
    uint32_t length;
  } cases[] = {
      {header, 2, 18, 80, 512, 2880},
      {floppy, 2, 18, 80, 0, 2880},
      {primary, heads, spt, uint16_t(parts[1].second / (heads * spt)), parts[1].first * 512, uint32_t(parts[1].second)},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(open_unit(c.path), 0) << c.path;
    const dosfs_dev *u = unit('C');
    EXPECT_EQ(u->d_nheads, c.heads) << c.path;
    EXPECT_EQ(u->d_sec_per_trk, c.spt) << c.path;
    EXPECT_EQ(u->d_ncylinders, c.cylinders) << c.path;
    EXPECT_EQ(u->d_data_offset, c.offset) << c.path;
    EXPECT_EQ(u->d_part_length, c.length) << c.path;
    EXPECT_FALSE(u->d_flags & DF_CDROM) << c.path;
  }
}

TEST_F(GeometryTest, LogicalDrivesOfAnExtendedChain) {
  std::string img = dir + "/chain.img";
  sh("truncate -s 64M '" + img + "' && printf 'label: dos\\nstart=2048, size=32768, type=6\\nstart=34816, "
     "type=5\\nsize=16384, type=1\\nsize=16384, type=1\\nsize=16384, type=1\\n' | sfdisk -q '" + img + "'");
  auto parts = sfdisk_dump(img);
  // Five entries for four usable partitions: 1 is the primary, 2 the extended partition that holds
  // the rest, and DOS numbers the logical drives from 5 whatever the number of primaries.
  ASSERT_EQ(parts.size(), 5u);
  const char *labels[] = {"PRIMARY1", "LOGICAL5", "LOGICAL6", "LOGICAL7"};
  const int numbers[] = {1, 5, 6, 7};
  for (int i = 0; i < 4; ++i) {
    auto p = parts[numbers[i]];
    // mkfs.fat takes the offset in sectors but the size in blocks of 1 KB, hence p.second / 2: the
    // primary's 32768 sectors become 16384 blocks.
    sh("mkfs.fat -F " + std::string(i == 0 ? "16" : "12") + " -n " + std::string(labels[i]) + " --offset=" + std::to_string(p.first) + " '" + img + "' " +
       std::to_string(p.second / 2));
  }
  // Partition n of a unit is the DOS partition of the n-th table of the chain.
  for (int n = 1; n <= 4; ++n) {
    auto p = parts[numbers[n - 1]];
    ASSERT_EQ(open_unit(img, uint32_t(n)), 0) << n;
    const dosfs_dev *u = unit('C');
    EXPECT_EQ(u->d_data_offset, p.first * 512) << n;
    EXPECT_EQ(u->d_part_length, p.second) << n;
    // The label ties the offset to the right volume, which matters because the three logical
    // drives were all asked for with the same size. mdir takes its @@ offset in bytes, as
    // d_data_offset holds it.
    std::string listing = output("mdir -i '" + img + "@@" + std::to_string(u->d_data_offset) + "' ::");
    EXPECT_NE(listing.find(std::string("Volume in drive : is ") + labels[n - 1]), std::string::npos) << listing;
    // In a FAT12 or FAT16 boot sector the volume label starts at byte 43. Each label here is
    // exactly 8 characters long, so no padding enters the comparison.
    EXPECT_EQ(read_at(img, u->d_data_offset + 43, 8), labels[n - 1]) << n;
  }
  // The chain has four DOS partitions, so the fifth cannot be found. The failed reset closes the
  // unit, and the status is set after that close.
  EXPECT_NE(open_unit(img, 5), 0);
  EXPECT_EQ(unit('C')->d_init_status, DSTAT_BAD_GEOMETRY);
  EXPECT_EQ(unit('C')->d_fd, -1);
}

TEST_F(GeometryTest, CdRomVolumes) {
  std::string iso = dir + "/disc.iso", hs = dir + "/hs.img";
  sh("mkdir '" + dir + "/tree' && echo hello > '" + dir + "/tree/a.txt' && xorriso -as mkisofs -V DISCLABEL -o '" +
     iso + "' '" + dir + "/tree'");
  // A minimal High Sierra volume descriptor: its identifier "CDROM" stands at byte 9 and its
  // volume name at byte 48, each 8 bytes further on than in ISO 9660. The blank after HSLABEL must
  // be gone from the name that dosfs_cd_volume_id returns.
  std::string hs_descriptor(CD_LABEL_SIZE, '\0');
  memcpy(&hs_descriptor[9], "CDROM", 5);
  memcpy(&hs_descriptor[48], "HSLABEL ", 8);
  write_at(hs, CD_LABEL_OFFSET, hs_descriptor.data(), hs_descriptor.size());
  struct Case {
    std::string path;
    const char *label;
  } cases[] = {{iso, "DISCLABEL"}, {hs, "HSLABEL"}};
  for (const Case &c : cases) {
    ASSERT_EQ(open_unit(c.path), 0) << c.path;
    const dosfs_dev *u = unit('C');
    // open_unit passes no CD flag, so DF_CDROM can only come from the contents of the image.
    EXPECT_TRUE(u->d_flags & DF_CDROM) << c.path;
    EXPECT_TRUE(u->d_flags & DF_CD_LABEL) << c.path;
    ASSERT_NE(u->d_cd_label, nullptr);
    EXPECT_EQ(memcmp(u->d_cd_label, read_at(c.path, CD_LABEL_OFFSET, CD_LABEL_SIZE).data(), CD_LABEL_SIZE), 0);
    char id[40];
    dosfs_cd_volume_id(u, id, sizeof id);
    EXPECT_STREQ(id, c.label) << c.path;
  }
}

TEST_F(GeometryTest, UnknownAndCraftedImagesFail) {
  uint8_t sector[512];
  // Writes whatever sector holds at the moment of the call, so the buffer has to be filled before
  // each image is made.
  auto image = [&](const std::string &name) {
    std::string path = dir + "/" + name;
    write_at(path, 0, sector, sizeof sector);
    return path;
  };
  memset(sector, 0x5A, sizeof sector);
  std::string unknown = image("unknown.img");
  ASSERT_NE(open_unit(unknown), 0);
  const dosfs_dev *u = unit('C');
  EXPECT_EQ(u->d_init_status, DSTAT_BAD_GEOMETRY);
  // An image that is not recognised still leaves a floppy geometry in the unit, 2 * 18 * 80 = 2880
  // sectors at offset 0, although the open fails and the descriptor is given back.
  EXPECT_EQ(u->d_nheads, 2);
  EXPECT_EQ(u->d_sec_per_trk, 18);
  EXPECT_EQ(u->d_ncylinders, 80);
  EXPECT_EQ(u->d_data_offset, 0u);
  EXPECT_EQ(desc_used, 0);
  EXPECT_NE(take_log().find("dosfs: Unknown partition type.\n"), std::string::npos);

  // A 1.44 MB boot record with one field zeroed.
  memset(sector, 0, sizeof sector);
  sector[0] = 0xEB, sector[1] = 0x3C, sector[2] = 0x90;
  // Sets all three fields on each call, so only the one passed as zero is bad. A total of 2880 is
  // 0x0B40 and is stored as 0x40, 0x0B. The 32-bit total of the boot record stays zero from the
  // memset, so a zero here leaves no size at all.
  auto boot_record = [&](uint16_t heads, uint16_t spt, uint16_t total) {
    sector[26] = uint8_t(heads), sector[24] = uint8_t(spt);
    sector[19] = uint8_t(total), sector[20] = uint8_t(total >> 8);
  };
  boot_record(0, 18, 2880);
  std::string zero_heads = image("heads.img");
  boot_record(2, 0, 2880);
  std::string zero_spt = image("spt.img");
  boot_record(2, 18, 0);
  std::string zero_total = image("total.img");
  memset(sector, 0, sizeof sector);
  dev_info h{DEV_INFO_MAGIC, 0, 18, 80, 512};
  memcpy(sector, &h, sizeof h);
  std::string zero_header = image("header.img");

  // A chain whose link points back at its own table.
  partTable t{};
  t.sig_word = PART_SIGNATURE;
  t.part[0] = partentry{0, 0, 0, 0, PART_TYPE_EXTENDED, 0, 0, 0, 8, 100};
  std::string loop = dir + "/loop.img";
  write_at(loop, 0, &t, sizeof t);
  // Links inside an extended partition count from its start. The table at sector 0 points to
  // sector 8, and a link of 0 there leads to 8 + 0 = 8 again. Neither table has a DOS partition,
  // so no partition number can ever be satisfied, and the request for 1000000 must still end.
  t.part[0] = partentry{0, 0, 0, 0, PART_TYPE_EXTENDED, 0, 0, 0, 0, 100};
  write_at(loop, 8 * 512, &t, sizeof t);

  struct Case {
    std::string path;
    uint32_t partition;
  } cases[] = {{zero_heads, 1}, {zero_spt, 1}, {zero_total, 1}, {zero_header, 1}, {loop, 3}, {loop, 1000000}};
  for (const Case &c : cases) {
    EXPECT_NE(open_unit(c.path, c.partition), 0) << c.path;
    EXPECT_EQ(unit('C')->d_init_status, DSTAT_BAD_GEOMETRY) << c.path;
    EXPECT_EQ(desc_used, 0) << c.path;
  }
}

TEST_F(GeometryTest, PartitionBeyondFourGigabytes) {
  std::string img = dir + "/big.img";
  // 9000000 * 512 is 4608000000, above the 32-bit limit of 4294967296. An offset cut to 32 bits
  // would come out as 313032704 and point at the wrong data.
  constexpr uint32_t start = 9000000;  // sectors: 4.6 GB into the file
  partTable t{};
  t.sig_word = PART_SIGNATURE;
  t.part[0] = partentry{0, 0, 0, 0, 6, 0, 0, 0, start, 20480};
  write_at(img, 0, &t, sizeof t);
  sh("mkfs.fat -F 16 -n FARAWAY -C '" + dir + "/far.vol' 10240 && dd if='" + dir + "/far.vol' of='" + img +
     "' bs=512 seek=" + std::to_string(start) + " conv=notrunc");
  ASSERT_EQ(open_unit(img), 0);
  const dosfs_dev *u = unit('C');
  EXPECT_EQ(u->d_data_offset, uint64_t(start) * 512);
  EXPECT_EQ(u->d_part_length, 20480u);
  // The record lock starts at the same large offset, so this also covers the 64-bit lock range in
  // dosfs_lock.
  EXPECT_TRUE(u->d_flags & DF_LOCKED);
  std::string listing = output("mdir -i '" + img + "@@" + std::to_string(u->d_data_offset) + "' ::");
  EXPECT_NE(listing.find("Volume in drive : is FARAWAY"), std::string::npos) << listing;
}

}  // namespace
