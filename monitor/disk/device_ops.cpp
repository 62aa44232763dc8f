// The host's floppy and CD-ROM driver requests. The request numbers and the
// drive-state record are those of the i386 host's drivers.
#include "device_ops.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

namespace {

// Turns each operation of the table into one driver ioctl, or into fdatasync for sync. Callers go
// through disk_ops, so replacing that pointer redirects the device requests made through it. Most
// wrappers hand back the raw result, -1 on failure with errno set; poll_track and media_changed
// reshape theirs.
constexpr unsigned FLOPPY_IOC = 2;

// The floppy driver's drive-state record (FDPOLLDRVSTAT); only the track is read.
struct FloppyDriveState {
  // Fixed 32-bit fields stand where the i386 record has longs and pointers, so the layout stays
  // the same in a 64-bit build.
  uint32_t flags;
  uint32_t spinup_date;
  uint32_t select_date;
  uint32_t first_read_date;
  int16_t probed_format;
  int16_t track;
  int16_t maxblock;
  int16_t maxtrack;
  int32_t generation;
  int32_t keep_data;
  int32_t fd_ref;
  int32_t fd_device;
  uint32_t last_checked;
  uint32_t dmabuf;
  int32_t bufblocks;
};
// _IOR encodes the record's size in the request number, so a field of another width would change
// the request as well as the layout. The track follows four 4-byte fields and one 2-byte field: 16
// + 2 = 18.
static_assert(sizeof(FloppyDriveState) == 52, "floppy drive-state record");
static_assert(offsetof(FloppyDriveState, track) == 18, "track of the drive-state record");

struct FormatTrack {
  uint32_t device;
  uint32_t head;
  uint32_t track;
};

constexpr unsigned long FDGETPRM = _IOR(FLOPPY_IOC, 0x04, FloppyParams);
constexpr unsigned long FDSETPRM = _IOW(FLOPPY_IOC, 0x42, FloppyParams);
constexpr unsigned long FDPOLLDRVSTAT = _IOR(FLOPPY_IOC, 0x13, FloppyDriveState);
constexpr unsigned long FDFMTBEG = _IO(FLOPPY_IOC, 0x47);
constexpr unsigned long FDFMTTRK = _IOW(FLOPPY_IOC, 0x48, FormatTrack);
constexpr unsigned long FDFMTEND = _IO(FLOPPY_IOC, 0x49);
constexpr unsigned long FDSETEMSGTRESH = _IO(FLOPPY_IOC, 0x4a);
constexpr unsigned long CDROMEJECT = 0x5309;
constexpr unsigned long CDROM_MEDIA_CHANGED = 0x5325;
constexpr unsigned long CDROM_LOCKDOOR = 0x5329;
constexpr int CDSL_CURRENT = INT_MAX;

int get_params(int fd, FloppyParams *p) { return ioctl(fd, FDGETPRM, p); }
int set_params(int fd, const FloppyParams *p) { return ioctl(fd, FDSETPRM, p); }

// The track is written only on success. Widening from int16_t keeps the sign, so a negative track
// reaches the caller as negative.
int poll_track(int fd, int *track) {
  FloppyDriveState state{};
  if (ioctl(fd, FDPOLLDRVSTAT, &state) < 0) return -1;
  *track = state.track;
  return 0;
}

int set_msg_threshold(int fd, int threshold) { return ioctl(fd, FDSETEMSGTRESH, threshold); }
int format_begin(int fd) { return ioctl(fd, FDFMTBEG, 0); }

int format_track(int fd, uint32_t head, uint32_t track) {
  FormatTrack t{0, head, track};
  return ioctl(fd, FDFMTTRK, &t);
}

int format_end(int fd) { return ioctl(fd, FDFMTEND, 0); }
int lock_door(int fd, int lock) { return ioctl(fd, CDROM_LOCKDOOR, lock); }

int media_changed(int fd) {
  int r = ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT);
  return r < 0 ? -1 : r != 0;
}

int eject(int fd) { return ioctl(fd, CDROMEJECT, 0); }
int sync_data(int fd) { return fdatasync(fd); }

}  // namespace

// The entries are matched by position to the members of DiskDeviceOps. Swapping two of the same
// signature, such as format_begin and format_end, would still compile.
const DiskDeviceOps host_disk_ops = {get_params,   set_params,   poll_track, set_msg_threshold,
                                     format_begin, format_track, format_end, lock_door,
                                     media_changed, eject,        sync_data};
const DiskDeviceOps *disk_ops = &host_disk_ops;
