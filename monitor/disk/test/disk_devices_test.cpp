// Floppy and CD-ROM units through the recording table of device operations:
// the floppy parameters of each medium, the drive probe, CD-ROM label changes,
// the idle release through the alarm multiplexer, and the boot unit.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/snooze.h"
#include "disk_fixture.h"
#include "core/guest_view.h"
#include "serving/init_data.h"

namespace {

class DiskDevicesTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    // This must follow DiskTest::SetUp, which replaces recorded with a fresh object. The answer
    // describes a 1.44 MB medium: 80 tracks * 2 heads * 18 sectors = 2880.
    recorded.get_answer = FloppyParams{2880, 18, 2, 80, 0, 0x1B, 0, 0xAF, 0x6C, 0};
  }
  // A physical floppy on a character device that reads as an empty disk.
  dosfs_dev *phys_floppy(char letter) {
    dosfs_dev *u = unit(letter);
    // The defaults go in first, so that they cannot replace the name and flags set below.
    // DF_PHYSFLOPPY is left for the code under test to find out.
    dosfs_default_unit(u);
    dosfs_set_name(u->d_name, "/dev/null");
    u->d_flags = DF_FLOPPY;
    return u;
  }
  // The letter is part of the file name, so several CD units in one test get separate images.
  dosfs_dev *cd_unit(char letter, const std::string &label) {
    std::string path = dir + "/disc" + letter + ".iso";
    write_label(path, label);
    dosfs_dev *u = unit(letter);
    dosfs_default_unit(u);
    dosfs_set_name(u->d_name, path.c_str());
    u->d_flags = DF_CD_UNIT;
    return u;
  }
  // Writes a volume descriptor with the standard identifier at byte 1 and the volume name at byte
  // 40. Without O_TRUNC or a new file, a second call changes the bytes under a descriptor that is
  // already open, which is how the tests swap discs. The label must fit in the bytes after 40.
  void write_label(const std::string &path, const std::string &label) {
    std::string d(CD_LABEL_SIZE, '\0');
    memcpy(&d[1], "CD001", 5);
    memcpy(&d[40], label.data(), label.size());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, d.data(), d.size(), CD_LABEL_OFFSET), ssize_t(d.size()));
    close(fd);
  }
  // The alarm fires now.
  void alarm_fires() { vxl_snooze(SIGALRM, 0, nullptr, nullptr); }
};

TEST_F(DiskDevicesTest, MediaIndex) {
  struct Case {
    // The pairs 40/15 and 80/21 have no index of their own and share 4 with 80/18.
    int cylinders, sectors, index;
  } cases[] = {{40, 8, 0}, {40, 9, 1}, {40, 15, 4}, {80, 15, 2}, {80, 9, 3}, {80, 36, 5}, {80, 18, 4}, {80, 21, 4}};
  for (const Case &c : cases) EXPECT_EQ(dosfs_media_index(c.cylinders, c.sectors), c.index) << c.cylinders << c.sectors;
}

TEST_F(DiskDevicesTest, FloppyParametersOfEachMedium) {
  struct Case {
    uint16_t cylinders, sectors;
    // The size is cylinders * 2 heads * sectors, as in 80 * 2 * 15 = 2400.
    FloppyParams sent;
  } cases[] = {
      {40, 8, {640, 8, 2, 40, 0, 0x2A, 1, 0xDF, 0x50, 0}},   {40, 9, {720, 9, 2, 40, 0, 0x2A, 1, 0xDF, 0x50, 0}},
      {80, 15, {2400, 15, 2, 80, 0, 0x1B, 0, 0xDF, 0x54, 0}}, {80, 9, {1440, 9, 2, 80, 0, 0x2A, 2, 0xDF, 0x50, 0}},
      {80, 18, {2880, 18, 2, 80, 0, 0x1B, 0, 0xAF, 0x6C, 0}}, {80, 36, {5760, 36, 2, 80, 0, 0x1B, 0, 0xAF, 0x6C, 0}},
  };
  dosfs_dev *u = phys_floppy('A');
  // A failing get_params leaves nothing to compare with, so set_params is expected for each
  // medium.
  recorded.get_result = -1;
  for (const Case &c : cases) {
    recorded.calls.clear();
    u->d_ncylinders = c.cylinders;
    u->d_sec_per_trk = c.sectors;
    dosfs_set_phys_parms(u);
    ASSERT_EQ(recorded.names(), (std::vector<std::string>{"get_params", "set_params"})) << c.cylinders << c.sectors;
    // Entry 0 is get_params, which is recorded with blank parameters; entry 1 holds what was sent.
    const FloppyParams &p = recorded.calls[1].params;
    EXPECT_EQ(memcmp(&p, &c.sent, sizeof p), 0)
        << c.cylinders << "/" << c.sectors << ": size " << p.size << " sect " << p.sect << " head " << p.head
        << " track " << p.track << " gap " << int(p.gap) << " rate " << int(p.rate) << " spec1 " << int(p.spec1)
        << " fmt_gap " << int(p.fmt_gap);
  }
  // Parameters that already match are left alone.
  recorded.calls.clear();
  recorded.get_result = 0;
  // Entry 4 is the 80/18 medium, the same geometry the unit is given next.
  recorded.get_answer = cases[4].sent;
  u->d_ncylinders = 80;
  u->d_sec_per_trk = 18;
  dosfs_set_phys_parms(u);
  EXPECT_EQ(recorded.names(), std::vector<std::string>{"get_params"});
}

TEST_F(DiskDevicesTest, DriveProbe) {
  // The high nibble is drive A's type and the low one drive B's, so A has type 4 and B none.
  dosfs_cmosflop = 0x40;
  dosfs_dev *a = phys_floppy('A');
  // A track of -1 stands for a drive that does not answer.
  recorded.poll_track = -1;
  EXPECT_NE(dosfs_initdev(a, OPEN_RESET), 0);
  EXPECT_EQ(a->d_init_status, DSTAT_ABSENT);
  EXPECT_EQ(a->d_flags & (DF_PHYSFLOPPY | DF_IDLE_RELEASE), DF_PHYSFLOPPY | DF_IDLE_RELEASE);
  EXPECT_EQ(recorded.count("poll_track"), 1);
  // Three seconds after a failed probe the unit still fails without touching the drive; at four
  // seconds it is probed again.
  disk_test_now += 3;
  EXPECT_NE(dosfs_initdev(a, OPEN_RESET), 0);
  EXPECT_EQ(recorded.count("poll_track"), 1);
  disk_test_now += 1;
  recorded.poll_track = 0;
  ASSERT_EQ(dosfs_initdev(a, OPEN_RESET), 0);
  EXPECT_EQ(recorded.count("poll_track"), 2);
  EXPECT_EQ(recorded.count("set_msg_threshold"), 1);
  // The threshold call is the last but one because get_params follows it.
  EXPECT_EQ(recorded.calls[recorded.calls.size() - 2].arg, 15);
  // The medium says nothing: the geometry is the driver's.
  EXPECT_EQ(recorded.names().back(), "get_params");
  EXPECT_EQ(a->d_nheads, 2);
  EXPECT_EQ(a->d_sec_per_trk, 18);
  EXPECT_EQ(a->d_ncylinders, 80);
  EXPECT_EQ(a->d_part_length, 2880u);
  // Drive B has no CMOS type: absent without a probe.
  dosfs_dev *b = phys_floppy('B');
  EXPECT_NE(dosfs_initdev(b, OPEN_RESET), 0);
  EXPECT_EQ(b->d_init_status, DSTAT_ABSENT);
  EXPECT_EQ(recorded.count("poll_track"), 2);
}

TEST_F(DiskDevicesTest, CdRomLabelChange) {
  dosfs_dev *u = cd_unit('E', "FIRST");
  ASSERT_EQ(dosfs_initdev(u, OPEN_RESET), 0);
  // After the open the label is known, but DISKCHG_DONE is clear: the disc has not yet been
  // reported to the guest.
  EXPECT_EQ(u->d_flags & (DF_CD_LABEL | DISKCHG_DONE), uint32_t(DF_CD_LABEL));
  EXPECT_EQ(recorded.names(), std::vector<std::string>{"lock_door"});
  uint16_t status = 0;
  uint8_t result = 0;
  // The first label is reported once.
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 1);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(result, 6);
  EXPECT_TRUE(u->d_flags & DISKCHG_DONE);
  // Cleared so that the values of the previous report cannot pass for an answer of the next call.
  status = result = 0;
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 0);
  EXPECT_EQ(status, 0);
  // A new disc: the driver tells, the unit reopens and reads the new label.
  write_label(u->d_name, "SECOND");
  recorded.media_changes = {1};
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 1);
  EXPECT_EQ(status, 6);
  char id[40];
  dosfs_cd_volume_id(u, id, sizeof id);
  EXPECT_STREQ(id, "SECOND");
  EXPECT_TRUE(u->d_flags & DISKCHG_DONE);
  // The reopen must give back the old descriptor's count, or this would be 2.
  EXPECT_EQ(desc_used, 1);
  status = 0;
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 0);
  // The driver reports a change but the disc is the same one.
  recorded.media_changes = {1};
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 0);
  EXPECT_EQ(status, 0);
  // The label read by hand: new bytes set the flag and clear the report.
  write_label(u->d_name, "THIRD");
  EXPECT_EQ(check_cdrom_disk_label(u), 1);
  EXPECT_EQ(u->d_flags & (DF_CD_LABEL | DISKCHG_DONE), uint32_t(DF_CD_LABEL));
  // The label just read has become the reference, so a second look finds no difference.
  EXPECT_EQ(check_cdrom_disk_label(u), 0);
  // A change after which the disc cannot be opened.
  unlink(u->d_name);
  recorded.media_changes = {1};
  EXPECT_EQ(dosfs_check_cdrom_change(u, &status, &result), 1);
  // The call still returns 1, but with "not ready" in place of the change code, and the unit ends
  // closed with its descriptor counted out.
  EXPECT_EQ(status, DSTAT_NOT_READY);
  EXPECT_EQ(result, DSTAT_NOT_READY);
  EXPECT_EQ(u->d_fd, -1);
  EXPECT_EQ(desc_used, 0);
}

TEST_F(DiskDevicesTest, IdleRelease) {
  dosfs_read_settings();
  EXPECT_EQ(dosfs_settings.floppy_release, 30);
  EXPECT_EQ(dosfs_settings.cd_release, 18);
  EXPECT_EQ(dosfs_settings.cd_retry, 1);
  setenv("VEXAL_FLOPPY_RELEASE_SECONDS", "5", 1);
  // A negative value is not accepted: the default of 18 stays, as checked below.
  setenv("VEXAL_CD_RELEASE_SECONDS", "-3", 1);
  dosfs_read_settings();
  // The values are already in dosfs_settings, and the variables must not reach later tests.
  unsetenv("VEXAL_FLOPPY_RELEASE_SECONDS");
  unsetenv("VEXAL_CD_RELEASE_SECONDS");
  EXPECT_EQ(dosfs_settings.floppy_release, 5);
  EXPECT_EQ(dosfs_settings.cd_release, 18);

  // Nothing open: nothing scheduled.
  dosfs_auto_release_schedule(DF_PHYSFLOPPY);
  // Slot 0 belongs to the floppies and slot 2 to the CD-ROMs; an interval of 0 means nothing is
  // scheduled.
  EXPECT_EQ(snooze_table[0].interval, 0);
  dosfs_dev *a = phys_floppy('A'), *b = phys_floppy('B');
  dosfs_dev *e = cd_unit('E', "DISC");
  ASSERT_EQ(dosfs_initdev(a, OPEN_RESET), 0);
  ASSERT_EQ(dosfs_initdev(b, OPEN_RESET), 0);
  ASSERT_EQ(dosfs_initdev(e, OPEN_RESET), 0);
  // Drive B now looks like a drive in the middle of a format, which the release has to leave open.
  b->d_format_keep_open = 1;
  dosfs_auto_release_schedule(DF_PHYSFLOPPY);
  // The alarm is asked for one second past the 5 second limit. Scheduling the CD-ROMs at 18
  // seconds afterwards must not push this earlier alarm back.
  EXPECT_EQ(disk_test_alarm, 6u);
  dosfs_auto_release_schedule(DF_CDROM);
  EXPECT_EQ(snooze_table[2].interval, 18);
  EXPECT_EQ(disk_test_alarm, 6u);
  take_log();

  // Now 6 seconds have passed: the floppies are due and the CD-ROM is not.
  disk_test_now += 6;
  alarm_fires();
  EXPECT_EQ(a->d_fd, -1);
  EXPECT_GE(b->d_fd, 0);
  EXPECT_GE(e->d_fd, 0);
  // The handler wrote nothing; the server loop writes the lines afterwards and
  // counts the descriptor out.
  EXPECT_EQ(take_log(), "");
  EXPECT_EQ(desc_used, 3);
  dosfs_release_log();
  EXPECT_EQ(desc_used, 2);
  std::string lines = take_log();
  EXPECT_NE(lines.find("dosfs_release_catcher: NOT closing dev 1 due to d_format_keep_open\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("dosfs_release_catcher: closed idle floppy dev 0\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("dev 4"), std::string::npos) << lines;
  // The first call used up the pending lines, so a second one has nothing to write.
  dosfs_release_log();
  EXPECT_EQ(take_log(), "");

  // 6 + 12 = 18 seconds since the CD-ROM was opened, exactly its limit.
  disk_test_now += 12;
  alarm_fires();
  EXPECT_EQ(e->d_fd, -1);
  EXPECT_GE(b->d_fd, 0);
  dosfs_release_log();
  EXPECT_NE(take_log().find("closed idle CD-ROM dev 4\n"), std::string::npos);

  // A request cancels its kind's alarm first.
  dosfs_auto_release_schedule(DF_PHYSFLOPPY);
  EXPECT_EQ(snooze_table[0].interval, 5);
  dosfs_release_cancel(DF_PHYSFLOPPY);
  EXPECT_EQ(snooze_table[0].interval, 0);
  // No slot is left waiting, so the alarm itself is switched off with 0.
  EXPECT_EQ(disk_test_alarm, 0u);
}

TEST_F(DiskDevicesTest, UnitsByDriveNumberAndTheBootUnit) {
  // Large enough to hold the guest bytes at 0x4E0 and 0x4E1 that are checked below.
  std::vector<uint8_t> memory(0x1000, 0);
  guest_view_set(memory.data(), uint32_t(memory.size()));
  for (int d = 0; d < DOSFS_UNITS; ++d) EXPECT_EQ(dosfs_get_unit(d), &dosfs_devs[d]);
  EXPECT_EQ(dosfs_get_unit(26), nullptr);
  take_log();
  dosfs_dev *fake = dosfs_get_unit(-1);
  EXPECT_EQ(fake, &dosfs_fake_unit);
  EXPECT_EQ(take_log(), "Using fake partition file\n");
  EXPECT_STREQ(fake->d_name, DOSFS_FAKE_IMAGE);
  EXPECT_EQ(fake->d_flags, DF_READONLY | DF_PERM_READONLY | DF_FAKE_HD);
  EXPECT_EQ(fake->d_nheads, 4);
  EXPECT_EQ(fake->d_sec_per_trk, 16);
  EXPECT_EQ(fake->d_ncylinders, 320);
  EXPECT_EQ(fake->d_part_length, 10240u);
  // Until a boot unit is set up, the boot drive falls back to the fake unit.
  EXPECT_EQ(dosfs_get_unit(DOSFS_BOOT_DRIVE), fake);

  std::string boot = dir + "/boot.img";
  sh("mkfs.fat -C '" + boot + "' 1440");
  // A value set beforehand, to show that neither adding nor removing the boot unit touches this
  // byte; only the one after it changes.
  memory[0x4E0] = 0x04;
  init_boot_dev(boot.c_str());
  dosfs_dev *u = dosfs_get_unit(DOSFS_BOOT_DRIVE);
  ASSERT_EQ(u, &dosfs_boot_unit);
  EXPECT_EQ(memory[0x4E0], 0x04);
  EXPECT_EQ(memory[0x4E1], 0x01);
  ASSERT_EQ(dosfs_initdev(u, OPEN_RESET), 0);
  // The boot image is opened for reading only, although the file itself is writable.
  EXPECT_EQ(fcntl(u->d_fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(u->d_ncylinders, 80);
  EXPECT_EQ(desc_used, 1);
  // The guest asks for its initial data: the boot unit is gone.
  qpx_packet request{};
  std::vector<uint32_t> reply(4096, 0);  // the packet with room for its text
  get_init(&request, reinterpret_cast<qpx_packet *>(reply.data()));
  EXPECT_EQ(desc_used, 0);
  EXPECT_EQ(dosfs_get_unit(DOSFS_BOOT_DRIVE), fake);
  EXPECT_EQ(memory[0x4E0], 0x04);
  EXPECT_EQ(memory[0x4E1], 0x00);
  // The view points into the local vector, so it is withdrawn before that memory goes away.
  guest_view_set(nullptr, 0);
}

}  // namespace
