// Floppy and CD-ROM requests through the server loop: the floppy BIOS's
// register image on a virtual floppy with change line, its parameter and type
// functions, a physical floppy formatted through the recording device table,
// a virtual floppy file formatted by a DOS format's sequence, CD-ROM media
// changes and eject, and the drive query.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "disk_request_fixture.h"
#include "serving/server_loop.h"
#include "transport/packets.h"
#include "vdisk_format.h"
#include "vexalconfig.h"

namespace {

constexpr uint32_t PARAMS_AT = 0x7000;

class DiskMediaTest : public DiskRequestTest {
 protected:
  void SetUp() override {
    DiskRequestTest::SetUp();
    recorded.get_answer = FloppyParams{2880, 18, 2, 80, 0, 0x1B, 0, 0xAF, 0x6C, 0};
  }
  // An INT 13h register image sent as SWT_VFLOP; the data through a region
  // list of count sectors at DATA_AT.
  dosfs_req bios(uint8_t ah, uint8_t al, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl) {
    dosfs_req r{};
    r.ah = ah;
    r.al = al;
    r.ch = ch;
    r.cl = cl;
    r.dh = dh;
    r.dl = dl;
    r.buffer = put_regions(EDDS_AT, {{DATA_AT, uint32_t(al ? al : 1) * 512}});
    return serve(rm_packet(SWT_VFLOP, r));
  }
  // SET_MEDIA of a 1.44 MB medium (CL 0x12, CH 0x4F) on drive dl, the
  // parameter record to ES:0000.
  dosfs_req set_media_144(uint8_t dl, uint16_t es = PARAMS_AT >> 4) {
    dosfs_req r{};
    r.ah = 0x18;
    r.cl = 0x12;
    r.ch = 0x4F;
    r.dl = dl;
    r.es = es;
    return serve(rm_packet(SWT_VFLOP, r));
  }
  std::string guest_bytes(uint32_t paddr, size_t n) { return std::string(reinterpret_cast<char *>(at(paddr)), n); }
  std::string floppy_image(const std::string &name, const std::string &label) {
    std::string path = dir + "/" + name;
    sh("mkfs.fat -n " + label + " -C '" + path + "' 1440");
    return path;
  }
};

TEST_F(DiskMediaTest, VirtualFloppyWithChangeLine) {
  std::string img = floppy_image("a.img", "FLOPPYA");
  put_unit('A', img, DF_FLOPPY | DF_CHANGE_LINE);
  dosfs_req got = bios(0x02, 1, 0, 1, 0, 0);
  EXPECT_EQ(got.ah, DST_CHANGED);
  EXPECT_EQ(got.carry, 1);
  got = bios(0x00, 0, 0, 0, 0, 0);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.carry, 0);
  got = bios(0x02, 1, 0, 1, 0, 0);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.al, 1);
  EXPECT_EQ(got.carry, 0);
  EXPECT_TRUE(guest_bytes(DATA_AT, 512) == dd(img, 0, 1));
  // Cylinder 1, head 1, sectors 3 and 4: sectors 56 and 57 of the image.
  got = bios(0x02, 2, 1, 3, 1, 0);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.al, 2);
  EXPECT_TRUE(guest_bytes(DATA_AT, 1024) == dd(img, 56, 2));
  // The same registers in a transport packet, the region list inside it.
  dosfs_req r{};
  r.ah = 0x02;
  r.al = 2;
  r.ch = 1;
  r.cl = 3;
  r.dh = 1;
  memset(at(DATA_AT), 0, 1024);
  uint32_t event = 0;
  got = serve(ztp_packet_of(DRV_FLOP, r, {{DATA_AT + 512, 512}, {DATA_AT, 512}}), &event);
  EXPECT_FALSE(event & EV_FAILED);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.al, 2);
  EXPECT_TRUE(guest_bytes(DATA_AT + 512, 512) + guest_bytes(DATA_AT, 512) == dd(img, 56, 2));
  // The medium changes only once: CHANGE_DISK now answers no change.
  got = bios(0x16, 0, 0, 0, 0, 0);
  EXPECT_EQ(got.ah, 0);
}

TEST_F(DiskMediaTest, FloppyParameterAndTypeFunctions) {
  std::string img = floppy_image("a.img", "FLOPPYA");
  put_unit('A', img, DF_FLOPPY);
  put_unit('B', img, DF_FLOPPY | DF_READONLY);
  dosfs_req got = bios(0x08, 0, 0, 0, 0, 0);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.bl, 4);
  EXPECT_EQ(got.ch, 79);
  EXPECT_EQ(got.cl, 18);
  EXPECT_EQ(got.dh, 1);
  EXPECT_EQ(got.dl, 1);
  EXPECT_EQ(got.bh, 0);

  got = set_media_144(1);
  EXPECT_EQ(got.ah, 0);
  EXPECT_EQ(got.carry, 0);
  EXPECT_EQ(memcmp(at(PARAMS_AT), dosfs_media_params[4], DOSFS_MEDIA_RECORD), 0);
  EXPECT_EQ(unit('B')->d_nheads, 2);
  EXPECT_EQ(unit('B')->d_sec_per_trk, 18);
  EXPECT_EQ(unit('B')->d_ncylinders, 80);
  // The record's place outside guest memory: refused.
  got = set_media_144(1, 0xFFFF);
  EXPECT_EQ(got.ah, DST_BAD_COMMAND);
  EXPECT_EQ(got.carry, 1);

  struct Dasd {
    uint8_t type;
    uint16_t heads, spt, cylinders;
    uint8_t ah;
  } types[] = {{1, 2, 9, 40, 0}, {2, 2, 9, 40, 0}, {3, 2, 15, 80, 0}, {4, 2, 9, 80, 0}, {5, 2, 9, 80, 1}};
  for (const Dasd &t : types) {
    got = bios(0x17, t.type, 0, 0, 0, 1);
    EXPECT_EQ(got.ah, t.ah) << int(t.type);
    EXPECT_EQ(got.carry, t.ah != 0) << int(t.type);
    EXPECT_EQ(unit('B')->d_sec_per_trk, t.spt) << int(t.type);
    EXPECT_EQ(unit('B')->d_ncylinders, t.cylinders) << int(t.type);
  }
  EXPECT_NE(take_log().find("dosfs: SWD_SET_DASD BAD-TYPE\n"), std::string::npos);

  // READ_TYPE: a floppy with change line on A and B, nothing on C.
  for (uint8_t drive : {0, 1, 2}) EXPECT_EQ(bios(0x15, 0, 0, 0, 0, drive).ah, drive < 2 ? 2 : 0) << int(drive);
  // GET_STATUS answers the status the request carries.
  dosfs_req r{};
  r.ah = 0x01;
  r.status = DST_NOT_FOUND;
  got = serve(rm_packet(SWT_VFLOP, r));
  EXPECT_EQ(got.ah, DST_NOT_FOUND);
  // An unknown function and a drive without a unit.
  got = bios(0x42, 0, 0, 0, 0, 0);
  EXPECT_EQ(got.ah, 1);
  EXPECT_EQ(got.carry, 1);
  got = bios(0x02, 1, 0, 1, 0, 40);
  EXPECT_EQ(got.ah, 1);
  EXPECT_EQ(got.carry, 1);
}

TEST_F(DiskMediaTest, PhysicalFloppyFormatAndSync) {
  dosfs_dev *u = put_unit('A', "/dev/null", DF_FLOPPY);
  dosfs_set_name(u->d_name_formatable, "/dev/null");
  dosfs_set_name(u->d_name_autosensing, "/dev/zero");
  EXPECT_EQ(set_media_144(0).ah, 0);
  EXPECT_TRUE(u->d_flags & DF_PHYSFLOPPY);
  // The drive holds a 720 KB medium's parameters until the format sets them.
  recorded.get_answer = FloppyParams{1440, 9, 2, 80, 0, 0x2A, 2, 0xDF, 0x50, 0};
  // The device was closed: the disk may have changed.
  EXPECT_EQ(bios(0x05, 18, 0, 0, 0, 0).ah, DST_CHANGED);
  recorded.calls.clear();
  for (uint8_t cylinder = 0; cylinder < 80; ++cylinder)
    for (uint8_t head = 0; head < 2; ++head) ASSERT_EQ(bios(0x05, 18, cylinder, 0, head, 0).ah, 0) << int(cylinder);
  EXPECT_STREQ(u->d_name, "/dev/null");
  EXPECT_TRUE(u->d_flags & DF_FORMAT_DEV);
  std::vector<std::string> names = recorded.names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(recorded.count("format_begin"), 1);
  EXPECT_EQ(recorded.count("format_track"), 160);
  EXPECT_EQ(recorded.count("format_end"), 1);
  EXPECT_EQ(names.back(), "format_end");
  size_t set = 0, begin = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "set_params" && set == 0) set = i + 1;
    if (names[i] == "format_begin") begin = i + 1;
  }
  EXPECT_TRUE(set != 0 && set < begin) << "the parameters are set before the format begins";
  // The boot sector written on the formatting device, synchronised.
  recorded.calls.clear();
  EXPECT_EQ(bios(0x03, 1, 0, 1, 0, 0).ah, 0);
  EXPECT_EQ(recorded.count("sync"), 1);
  EXPECT_EQ(u->d_format_keep_open, 0u);
  // A read goes to the autosensing device.
  dosfs_req got = bios(0x02, 1, 0, 1, 0, 0);
  EXPECT_EQ(got.ah, 0);
  EXPECT_STREQ(u->d_name, "/dev/zero");
  EXPECT_FALSE(u->d_flags & DF_FORMAT_DEV);
  EXPECT_TRUE(guest_bytes(DATA_AT, 512) == std::string(512, '\0'));
  // Unused for 3 seconds: the disk may have been changed meanwhile, once.
  disk_test_now += 2;
  EXPECT_EQ(bios(0x02, 1, 0, 1, 0, 0).ah, 0);
  disk_test_now += 3;
  EXPECT_EQ(bios(0x02, 1, 0, 1, 0, 0).ah, DST_CHANGED);
  EXPECT_EQ(bios(0x02, 1, 0, 1, 0, 0).ah, 0);
}

TEST_F(DiskMediaTest, VirtualFloppyFileFormattedByADosFormat) {
  std::string img = floppy_image("b.img", "OLDVOL");
  ASSERT_EQ(chmod(img.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(img.c_str(), &before), 0);
  std::string old = dd(img, 0, 2880);
  put_unit('B', img, DF_FLOPPY);
  ASSERT_EQ(set_media_144(1).ah, 0);
  for (uint8_t cylinder = 0; cylinder < 80; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      if (cylinder == 79 && head == 1) break;
      ASSERT_EQ(bios(0x05, 18, cylinder, 0, head, 1).ah, 0);
    }
  }
  EXPECT_TRUE(dd(img, 0, 2880) == old) << "tracks before the last change nothing";
  EXPECT_NE(take_log().find("dosfs: vdks format: not last track: doing nothing\n"), std::string::npos);
  ASSERT_EQ(bios(0x05, 18, 79, 0, 1, 1).ah, 0);
  struct stat after;
  ASSERT_EQ(stat(img.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  std::string header = dd(img, 0, sizeof(dev_info), 1);
  dev_info want{DEV_INFO_MAGIC, 2, 18, 80, DEV_INFO_DATA_OFFSET};
  ASSERT_EQ(header.size(), sizeof want);
  EXPECT_EQ(memcmp(header.data(), &want, sizeof want), 0);
  EXPECT_EQ(after.st_size, off_t(sizeof want));

  // The DOS side writes the boot sector, the FATs and the root directory.
  std::string fresh = floppy_image("fresh.img", "NEWVOL");
  const int system_sectors = 1 + 2 * 9 + 14;
  for (int lba = 0; lba < system_sectors; ++lba) {
    std::string sector = dd(fresh, uint64_t(lba), 1);
    memcpy(at(DATA_AT), sector.data(), 512);
    uint8_t cylinder = uint8_t(lba / 36), head = uint8_t(lba / 18 % 2), s = uint8_t(lba % 18 + 1);
    ASSERT_EQ(bios(0x03, 1, cylinder, s, head, 1).ah, 0) << lba;
  }
  sh("dd if='" + img + "' of='" + dir + "/vol' bs=512 skip=1 status=none && truncate -s 1474560 '" + dir + "/vol'");
  sh("fsck.fat -n '" + dir + "/vol'");  // exits 0: no damage
  std::string check = output("fsck.fat -n '" + dir + "/vol'");
  EXPECT_NE(check.find(" 0/2847 clusters"), std::string::npos) << check;
  std::string listing = output("mdir -i '" + img + "@@512' ::");
  EXPECT_NE(listing.find("Volume in drive : is NEWVOL"), std::string::npos) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
}

TEST_F(DiskMediaTest, CdromStatusChangesAndEject) {
  std::string src = dir + "/cdsrc", cd = dir + "/cd.iso", other = dir + "/other.iso", first = dir + "/first.iso";
  sh("mkdir -p '" + src + "' && echo hello > '" + src + "/README.TXT' && xorriso -as mkisofs -V FIRSTCD -o '" + first +
     "' '" + src + "' && xorriso -as mkisofs -V SECONDCD -o '" + other + "' '" + src + "' && cp '" + first + "' '" +
     cd + "'");
  dosfs_dev *u = put_unit('E', cd, DF_CD_UNIT);
  dosfs_req got = serve(rm_packet(SWT_PART, rel(DFN_DISK_STAT, 4, 0, 0, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_EQ(got.count, uint16_t(DF_CD_UNIT));  // as the request found the unit
  EXPECT_STREQ(reinterpret_cast<char *>(at(DATA_AT)), cd.c_str());
  // The first look at the disc reports it as new, once.
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_CHANGE_DISK, 4, 0, 0, 0))).status, DST_CHANGED);
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_CHANGE_DISK, 4, 0, 0, 0))).status, DST_SUCCESS);
  uint32_t list = put_regions(EDDS_AT, {{DATA_AT, 2048}});
  got = serve(rm_packet(SWT_PART, rel(DFN_READ_REL, 4, 64, 4, list)));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_TRUE(guest_bytes(DATA_AT, 2048) == dd(first, 64, 4));

  // Another disc: CHANGE_DISK tells once.
  sh("cp '" + other + "' '" + cd + "'");
  recorded.media_changes = {1};
  got = serve(rm_packet(SWT_PART, rel(DFN_CHANGE_DISK, 4, 0, 0, 0)));
  EXPECT_EQ(got.status, DST_CHANGED);
  EXPECT_EQ(got.ah, DST_CHANGED);
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_CHANGE_DISK, 4, 0, 0, 0))).status, DST_SUCCESS);
  // And the first one again: the next read tells once.
  sh("cp '" + first + "' '" + cd + "'");
  recorded.media_changes = {1};
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_READ_REL, 4, 16, 1, list))).status, DST_CHANGED);
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_READ_REL, 4, 16, 1, list))).status, DST_SUCCESS);
  EXPECT_TRUE(guest_bytes(DATA_AT, 512) == dd(first, 16, 1));

  recorded.calls.clear();
  EXPECT_EQ(serve(rm_packet(SWT_PART, rel(DFN_SWD_EJECT, 4, 0, 0, 0))).status, DST_SUCCESS);
  EXPECT_EQ(recorded.count("eject"), 1);
  EXPECT_EQ(u->d_fd, -1);
}

TEST_F(DiskMediaTest, DriveQueryMasks) {
  config->drives[3].kind = CFG_DRIVE_DIRECTORY;  // d
  config->drives[4].kind = CFG_DRIVE_TOKEN;      // e
  config->drives[25].kind = CFG_DRIVE_TOKEN;     // z
  config->drives[7].kind = CFG_DRIVE_CDROM;      // h
  dosfs_req got = serve(rm_packet(SWT_PART, rel(DFN_SWD_DRIVE_QUERY, 2, 0, 0, 0)));
  EXPECT_EQ(got.status, DST_SUCCESS);
  uint16_t words[6];
  memcpy(words, reinterpret_cast<const uint8_t *>(&got) + offsetof(dosfs_req, al), sizeof words);
  EXPECT_EQ(words[0], 1u << 3);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 1u << 4);
  EXPECT_EQ(words[3], 1u << (25 - 16));
  EXPECT_EQ(words[4], 1u << 7);
  EXPECT_EQ(words[5], 0u);
}

}  // namespace
