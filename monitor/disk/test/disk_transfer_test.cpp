// Sector transfers through the server loop: relative reads and writes in plain
// and region mode on a virtual disk file and on a logical partition of an
// image, cylinder-head-sector requests and their bounds, read-only units,
// and the requests refused before memory or the image is touched.
#include <cstring>
#include <string>

#include "core/guest_view.h"
#include "disk/request_call.h"
#include "disk_request_fixture.h"
#include "serving/server_loop.h"
#include "transport/packets.h"

namespace {

constexpr int DRIVE_C = 2, DRIVE_D = 3;

class DiskTransferTest : public DiskRequestTest {
 protected:
  void SetUp() override {
    DiskRequestTest::SetUp();
    vdisk = make_vdisk("c.dsk", 4, 16, 20);
    image = make_chain_image(&part_start, &part_size);
    put_unit('C', vdisk, 0);
    put_unit('D', image, 0, 2);
  }
  std::string guest_bytes(uint32_t paddr, size_t n) { return std::string(reinterpret_cast<char *>(at(paddr)), n); }
  void put_guest(uint32_t paddr, const std::string &bytes) { memcpy(at(paddr), bytes.data(), bytes.size()); }
  // Bytes of the regions in order.
  std::string region_bytes(const Regions &regions) {
    std::string out;
    for (const auto &g : regions) out += guest_bytes(g.first, g.second);
    return out;
  }
  void put_regions_bytes(const Regions &regions, const std::string &bytes) {
    size_t done = 0;
    for (const auto &g : regions) {
      put_guest(g.first, bytes.substr(done, g.second));
      done += g.second;
    }
  }

  std::string vdisk, image;
  uint64_t part_start = 0, part_size = 0;
};

// How a request reaches the server: plain mode, a real-mode region list, or
// the list inside a transport packet.
enum class Mode { PLAIN, RM_REGIONS, ZTP_REGIONS };

struct Layout {
  const char *name;
  Mode mode;
  Regions regions;
};

const Layout LAYOUTS[] = {
    {"plain", Mode::PLAIN, {{DATA_AT, 4 * 512}}},
    {"one region", Mode::RM_REGIONS, {{DATA_AT, 4 * 512}}},
    {"several regions", Mode::ZTP_REGIONS, {{DATA_AT + 0x3000, 1024}, {DATA_AT, 512}, {DATA_AT + 0x1000, 512}}},
    {"odd regions", Mode::RM_REGIONS, {{DATA_AT, 700}, {DATA_AT + 0x2000, 300}, {DATA_AT + 0x1000, 1048}}},
    {"odd regions in a packet", Mode::ZTP_REGIONS, {{DATA_AT + 0x1000, 100}, {DATA_AT, 1948}}},
};

TEST_F(DiskTransferTest, RelativeReadsAndWritesInEveryMode) {
  struct Unit {
    int drive;
    std::string *path;
    uint64_t first;  // sector of the unit's sector 0 in the file
  } units[] = {{DRIVE_C, &vdisk, 1}, {DRIVE_D, &image, 0}};
  units[1].first = part_start;
  uint32_t seed = 1;
  for (const Unit &unit : units) {
    for (const Layout &l : LAYOUTS) {
      SCOPED_TRACE(std::string(l.name) + " on drive " + char('A' + unit.drive));
      const uint32_t sector = 5 + seed;
      dosfs_req r = rel(DFN_READ_REL, unit.drive, sector, 4, 0);
      dosfs_req got;
      auto send = [&](dosfs_req req) {
        if (l.mode == Mode::PLAIN) {
          req.buffer = far_of(l.regions[0].first);
          dosfs_server_common(&req, false, nullptr);
          return req;
        }
        if (l.mode == Mode::RM_REGIONS) {
          req.buffer = put_regions(EDDS_AT, l.regions);
          return serve(rm_packet(SWT_PART, req));
        }
        return serve(ztp_packet_of(DRV_VPART, req, l.regions));
      };
      got = send(r);
      EXPECT_EQ(got.status, DST_SUCCESS);
      EXPECT_EQ(got.count, 4);
      EXPECT_TRUE(region_bytes(l.regions) == dd(*unit.path, unit.first + sector, 4)) << take_log();

      std::string data = pattern(4 * 512, 100 + seed++);
      put_regions_bytes(l.regions, data);
      r.func = DFN_WRITE_REL;
      got = send(r);
      EXPECT_EQ(got.status, DST_SUCCESS);
      EXPECT_EQ(got.count, 4);
      EXPECT_TRUE(dd(*unit.path, unit.first + sector, 4) == data);
    }
  }
  // The partition's file system took no damage outside the written sectors'
  // own bytes: the other volumes still list.
  EXPECT_NE(output("mdir -i '" + image + "@@1048576' ::").find("PART1"), std::string::npos);
}

TEST_F(DiskTransferTest, ReadReachingTheEndOfTheFile) {
  // 20 sectors by the header, 10.5 in the file.
  std::string shortfile = make_vdisk("short.dsk", 1, 20, 1, 10 * 512 + 256);
  put_unit('E', shortfile, 0);
  memset(at(DATA_AT), 0xAA, 4 * 512);
  dosfs_req r = rel(DFN_READ_REL, 4, 8, 4, put_regions(EDDS_AT, {{DATA_AT, 4 * 512}}));
  dosfs_req got = serve(rm_packet(SWT_PART, r));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_EQ(got.count, 3);  // two whole sectors and the partial one
  std::string want = dd(shortfile, 9, 3) + std::string(4 * 512 - 2 * 512 - 256, '\0');
  EXPECT_TRUE(guest_bytes(DATA_AT, 4 * 512) == want) << take_log();
}

TEST_F(DiskTransferTest, CylinderHeadSectorRequestsAndTheirBounds) {
  // 4 heads, 16 sectors per track, 20 cylinders.
  struct Case {
    uint16_t cylinder;
    uint8_t head, sector;
    uint16_t status;
  } cases[] = {{0, 0, 1, DST_SUCCESS},   {3, 2, 16, DST_SUCCESS},  {19, 3, 5, DST_SUCCESS},
               {20, 0, 1, DST_NOT_FOUND}, {0, 0, 0, DST_NOT_FOUND}, {0, 4, 1, DST_NOT_FOUND},
               {0, 0, 17, DST_NOT_FOUND}};
  uint32_t seed = 50;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cylinder) + "/" + std::to_string(c.head) + "/" + std::to_string(c.sector));
    uint64_t lba = (uint64_t(c.cylinder) * 4 + c.head) * 16 + c.sector - 1;
    std::string before = dd(vdisk, 0, 1 + 4 * 16 * 20);
    dosfs_req got = serve(rm_packet(SWT_PART, chs(DFN_READ_DEV, DRIVE_C, c.cylinder, c.head, c.sector, 1,
                                                  far_of(DATA_AT))));
    EXPECT_EQ(got.status, c.status);
    if (c.status == DST_SUCCESS) {
      EXPECT_EQ(guest_bytes(DATA_AT, 512), dd(vdisk, 1 + lba, 1));
    }
    std::string data = pattern(512, seed++);
    put_guest(DATA_AT, data);
    got = serve(rm_packet(SWT_PART, chs(DFN_WRITE_DEV, DRIVE_C, c.cylinder, c.head, c.sector, 1, far_of(DATA_AT))));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(dd(vdisk, 1 + lba, 1) == data, c.status == DST_SUCCESS);
    if (c.status != DST_SUCCESS) {
      EXPECT_EQ(dd(vdisk, 0, 1 + 4 * 16 * 20), before);
    }
  }
}

TEST_F(DiskTransferTest, ReadOnlyUnitsAndTheFakeHardDisk) {
  std::string fake = dir + "/hd.dsk";
  sh(std::string("cp '") + DISK_IMAGES_DIR + "/hd.dsk' '" + fake + "' && chmod 0444 '" + fake + "'");
  dosfs_set_name(dosfs_fake_unit.d_name, fake.c_str());
  put_unit('E', vdisk, DF_READONLY | DF_PERM_READONLY);
  std::string hd_before = dd(fake, 0, 20480), c_before = dd(vdisk, 0, 2000);
  put_guest(DATA_AT, pattern(512, 9));
  dosfs_req got = serve(rm_packet(SWT_PART, chs(DFN_WRITE_DEV, -1, 1, 1, 1, 1, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_EQ(dd(fake, 0, 20480), hd_before);
  got = serve(rm_packet(SWT_PART, chs(DFN_WRITE_DEV, 4, 1, 1, 1, 1, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_WRITE_FAULT);
  got = serve(rm_packet(SWT_PART, rel(DFN_WRITE_REL, 4, 3, 1, put_regions(EDDS_AT, {{DATA_AT, 512}}))));
  EXPECT_EQ(got.status, DST_WRITE_FAULT);
  EXPECT_EQ(dd(vdisk, 0, 2000), c_before);
  // The fake hard disk still reads.
  got = serve(rm_packet(SWT_PART, chs(DFN_READ_DEV, -1, 0, 0, 1, 1, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_EQ(guest_bytes(DATA_AT, 512), dd(fake, 0, 1));
}

TEST_F(DiskTransferTest, RelativeRequestsStayInsideThePartition) {
  std::string before = dd(image, 0, 32768);
  put_guest(DATA_AT, pattern(2 * 512, 3));
  uint32_t list = put_regions(EDDS_AT, {{DATA_AT, 2 * 512}});
  for (uint8_t func : {DFN_WRITE_REL, DFN_READ_REL}) {
    dosfs_req got = serve(rm_packet(SWT_PART, rel(func, DRIVE_D, uint32_t(part_size - 1), 2, list)));
    EXPECT_EQ(got.status, DST_NOT_FOUND) << int(func);
    EXPECT_EQ(got.count, 0);
  }
  // A sector number that wraps 32 bits when taken as a byte position.
  dosfs_req got = serve(rm_packet(SWT_PART, rel(DFN_WRITE_REL, DRIVE_D, 0x800000u, 1, list)));
  EXPECT_EQ(got.status, DST_NOT_FOUND);
  EXPECT_EQ(dd(image, 0, 32768), before);
  // The last sector itself is the partition's.
  got = serve(rm_packet(SWT_PART, rel(DFN_WRITE_REL, DRIVE_D, uint32_t(part_size - 1), 1, list)));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_EQ(dd(image, part_start + part_size - 1, 1), guest_bytes(DATA_AT, 512));
}

TEST_F(DiskTransferTest, RequestsRefusedWithoutTouchingMemory) {
  std::string before = dd(vdisk, 0, 2000);
  std::string guard = pattern(REQ_GUEST_SIZE - DATA_AT, 77);
  put_guest(DATA_AT, guard);
  // Plain-mode buffers reaching past guest memory.
  uint32_t last = REQ_GUEST_SIZE - 512;
  for (uint8_t func : {DFN_READ_DEV, DFN_WRITE_DEV}) {
    dosfs_req got = serve(rm_packet(SWT_PART, chs(func, DRIVE_C, 0, 0, 1, 2, far_of(last))));
    EXPECT_EQ(got.status, DST_BAD_COMMAND) << int(func);
    EXPECT_EQ(got.count, 0);
  }
  // Above 1 MB, where the probe bytes are not in guest memory either.
  dosfs_req got = serve(rm_packet(SWT_PART, chs(DFN_READ_DEV, DRIVE_C, 0, 0, 1, 1, 0xFFFF0100u)));
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  std::string log = take_log();
  EXPECT_NE(log.find("dosfs: assuming wrap off: linaddr 1100f0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("new linaddr"), std::string::npos);
  // A real-mode packet too short for its request: failed, not returned as it came.
  std::string shortp = rm_packet(SWT_PART, chs(DFN_READ_DEV, DRIVE_C, 0, 0, 1, 1, far_of(DATA_AT))).substr(0, 46);
  uint16_t length = uint16_t(shortp.size());
  memcpy(&shortp[2], &length, sizeof length);
  got = serve(shortp);
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  // A transport packet whose region list lies beyond its end.
  std::string z = ztp_packet_of(DRV_VPART, rel(DFN_READ_REL, DRIVE_C, 0, 1, 0), {{DATA_AT, 512}});
  uint32_t chain = 200;
  memcpy(&z[16], &chain, sizeof chain);
  uint32_t event = 0;
  got = serve(z, &event);
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  EXPECT_TRUE(event & EV_FAILED);
  // DISK_STAT's path copy reaching past guest memory.
  got = serve(rm_packet(SWT_PART, rel(DFN_DISK_STAT, DRIVE_C, 0, 0, far_of(REQ_GUEST_SIZE - 4))));
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  // A region list outside guest memory.
  got = serve(rm_packet(SWT_PART, rel(DFN_READ_REL, DRIVE_C, 0, 1, far_of(REQ_GUEST_SIZE - 8))));
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  EXPECT_EQ(guest_bytes(DATA_AT, guard.size()), guard);
  EXPECT_EQ(dd(vdisk, 0, 2000), before);
}

TEST_F(DiskTransferTest, TheBootDiskAnswersItsDriveNumber) {
  std::string boot = make_vdisk("boot.dsk", 2, 18, 80);
  init_boot_dev(boot.c_str());
  dosfs_req got = serve(rm_packet(SWT_PART, chs(DFN_READ_DEV, DOSFS_BOOT_DRIVE, 0, 0, 1, 2, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_TRUE(guest_bytes(DATA_AT, 1024) == dd(boot, 1, 2));
  // Read-only for the guest.
  got = serve(rm_packet(SWT_PART, chs(DFN_WRITE_DEV, DOSFS_BOOT_DRIVE, 0, 0, 1, 1, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_WRITE_FAULT);
  // Once removed, the drive number is the fake hard disk's.
  remove_boot_dev();
  dosfs_set_name(dosfs_fake_unit.d_name, (std::string(DISK_IMAGES_DIR) + "/hd.dsk").c_str());
  got = serve(rm_packet(SWT_PART, chs(DFN_READ_DEV, DOSFS_BOOT_DRIVE, 0, 0, 1, 1, far_of(DATA_AT))));
  EXPECT_EQ(got.status, DST_SUCCESS);
  EXPECT_TRUE(guest_bytes(DATA_AT, 512) == dd(std::string(DISK_IMAGES_DIR) + "/hd.dsk", 0, 1));
}

TEST_F(DiskTransferTest, AddressesAboveOneMegabyteFollowTheA20Probe) {
  std::vector<uint8_t> big(0x110000, 0);
  guest_view_set(big.data(), uint32_t(big.size()));
  const uint32_t far = 0xFFFF0100u;  // FFFF:0100, linear 0x1000F0
  // The HMA repeats low memory: the address wraps, taken 64 KB higher.
  EXPECT_EQ(dosfs_buffer_linear(far), 0x1100F0u);
  big[0x100080 + 7] = 1;
  EXPECT_EQ(dosfs_buffer_linear(far), 0x1000F0u);
  EXPECT_EQ(dosfs_buffer_linear(far_of(0x9000)), 0x9000u);
  std::string log = take_log();
  EXPECT_NE(log.find("dosfs: wrap off: new linaddr 1000f0\n"), std::string::npos) << log;
  guest_view_set(memory.data(), REQ_GUEST_SIZE);
}

TEST_F(DiskTransferTest, TraceOfARequest) {
  serve(rm_packet(SWT_PART, rel(DFN_READ_REL, DRIVE_C, 3, 1, put_regions(EDDS_AT, {{DATA_AT, 512}}))));
  std::string log = take_log();
  EXPECT_NE(log.find("dosfs: func=READ_REL(0x0) drv=2 sector=3 count=1 regions=8000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dosfs: retcode:SUCCESS\n"), std::string::npos);
  dosfs_req got = serve(rm_packet(SWT_PART, rel(0x33, DRIVE_C, 0, 0, 0)));
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  got = serve(rm_packet(SWT_PART, rel(DFN_READ_REL, 30, 0, 1, 0)));
  EXPECT_EQ(got.status, DST_BAD_COMMAND);
  log = take_log();
  EXPECT_NE(log.find("dosfs: func=unknown(0x33)"), std::string::npos) << log;
  EXPECT_NE(log.find("dosfs: Invalid command 0x33, retcode: INVALID_COMMAND\n"), std::string::npos);
}

}  // namespace
