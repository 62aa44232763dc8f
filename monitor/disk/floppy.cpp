// Physical floppies: the media parameter table, the floppy driver's parameters,
// the drive probe and the look at a floppy unit's path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/mon_state.h"
#include "device_ops.h"
#include "disk_unit.h"

// The 11 bytes of the BIOS diskette parameter table, the maximum track and the
// data-rate byte of each medium.
const uint8_t dosfs_media_params[DOSFS_MEDIA_KINDS][DOSFS_MEDIA_RECORD] = {
    {0xDF, 0x02, 0x25, 0x02, 0x08, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x0F, 0x27, 0x40},  // 40 tracks, 8 sectors
    {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x0F, 0x27, 0x40},  // 40 tracks, 9 sectors
    {0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x0F, 0x4F, 0x00},  // 80 tracks, 15 sectors
    {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x0F, 0x4F, 0x80},  // 80 tracks, 9 sectors
    {0xAF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x0F, 0x4F, 0x00},  // 80 tracks, 18 sectors
    {0xAF, 0x02, 0x25, 0x02, 0x24, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x0F, 0x4F, 0x00},  // 80 tracks, 36 sectors
};

namespace {

// Offsets into a record of dosfs_media_params.
enum : int { REC_SPEC1 = 0, REC_SECTORS = 4, REC_GAP = 5, REC_FMT_GAP = 7, REC_MAX_TRACK = 11, REC_RATE = 12 };
// The data rate sits in the top two bits of its byte: 0x40 gives 1 and 0x80 gives 2.
constexpr int RATE_SHIFT = 6;
constexpr uint32_t PROBE_PAUSE_SECONDS = 4;

bool same_params(const FloppyParams &a, const FloppyParams &b) {
  return a.sect == b.sect && a.head == b.head && a.track == b.track && a.size == b.size && a.gap == b.gap &&
         a.rate == b.rate && a.spec1 == b.spec1 && a.fmt_gap == b.fmt_gap;
}

}  // namespace

// Whatever the geometry, the result is a valid row of dosfs_media_params: a combination not listed
// falls back to row 4, 80 tracks with 18 sectors.
int dosfs_media_index(int cylinders, int sectors) {
  if (cylinders == 40) return sectors == 8 ? 0 : sectors == 9 ? 1 : 4;
  switch (sectors) {
    case 15:
      return 2;
    case 9:
      return 3;
    case 36:
      return 5;
    default:
      return 4;
  }
}

void dosfs_set_phys_parms(dosfs_dev *u) {
  const uint8_t *rec = dosfs_media_params[dosfs_media_index(u->d_ncylinders, u->d_sec_per_trk)];
  FloppyParams now{};
  // After a failed query the zeroed parameters differ from the wanted ones, so the set call below
  // is still made.
  if (disk_ops->get_params(u->d_fd, &now) != 0) now = FloppyParams{};
  // Starting from the driver's answer keeps any field that is not overwritten below.
  FloppyParams want = now;
  want.sect = rec[REC_SECTORS];
  want.head = 2;
  // The record holds the highest track number, so the count is one more: 0x4F gives 80 tracks, and
  // with 18 sectors and 2 heads the size is 2880 sectors.
  want.track = rec[REC_MAX_TRACK] + 1u;
  want.size = want.sect * 2 * want.track;
  want.gap = rec[REC_GAP];
  want.rate = uint8_t(rec[REC_RATE] >> RATE_SHIFT);
  want.spec1 = rec[REC_SPEC1];
  want.fmt_gap = rec[REC_FMT_GAP];
  if (same_params(now, want)) return;
  if (disk_ops->set_params(u->d_fd, &want) != 0)
    mon_log(MON_LOG_DISK, "dosfs_set_phys_parms: %s: FDSETPRM failed\n", u->d_name);
}

int dosfs_get_phys_params(dosfs_dev *u) {
  FloppyParams p{};
  // A zero count is treated like a failed query, and the unit's geometry is left as it was.
  if (disk_ops->get_params(u->d_fd, &p) != 0 || p.head == 0 || p.sect == 0 || p.track == 0) {
    mon_log(MON_LOG_DISK, "dosfs_get_phys_params: %s: no parameters\n", u->d_name);
    return 1;
  }
  u->d_nheads = uint16_t(p.head);
  u->d_sec_per_trk = uint16_t(p.sect);
  u->d_ncylinders = uint16_t(p.track);
  u->d_data_offset = 0;
  u->d_part_length = p.size;
  return 0;
}

bool floppy_drive_present(dosfs_dev *u) {
  int index = dosfs_unit_index(u);
  uint8_t type = index == 0 ? uint8_t(dosfs_cmosflop >> 4) : index == 1 ? uint8_t(dosfs_cmosflop & 0xF) : 0;
  if (type == 0) return false;
  uint32_t now = dosfs_now();
  // A failed probe is remembered for four seconds. After a failure at second 100, calls up to
  // second 103 answer false without touching the device, and one at 104 tries again. A zero time
  // means that the last probe did not fail.
  if (u->d_probe_time != 0 && now - u->d_probe_time < PROBE_PAUSE_SECONDS) return false;
  int track = -1;
  // O_NONBLOCK lets the open succeed with no medium in the drive, since only the drive itself is
  // being looked for.
  int fd = open(u->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  bool present = fd >= 0 && disk_ops->poll_track(fd, &track) == 0 && track >= 0;
  if (fd >= 0) close(fd);
  u->d_probe_time = present ? 0 : now;
  if (!present) mon_log(MON_LOG_DISK, "floppy_drive_present: %s: no drive\n", u->d_name);
  return present;
}

void dosfs_examine_floppy(dosfs_dev *u) {
  if (u->d_flags & DF_EXAMINED) return;
  // Set before the look, so a path that cannot be examined is not tried again either. The flag is
  // among those kept at open, so the answer stays until the unit's flags are reset.
  u->d_flags |= DF_EXAMINED;
  struct stat st;
  if (stat(u->d_name, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
    u->d_flags |= DF_PHYSFLOPPY | DF_IDLE_RELEASE;
}
