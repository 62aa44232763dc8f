// The floppy and CD-ROM requests of the disk server as a table of operations:
// the host's table issues the drivers' ioctls, a test puts a recording table in
// its place.
#pragma once

#include <cstdint>

// The floppy driver's parameter record (FDGETPRM, FDSETPRM), as the i386 host
// lays it out.
struct FloppyParams {
  uint32_t size;     // sectors on the medium
  uint32_t sect;     // sectors per track
  uint32_t head;
  uint32_t track;    // cylinders
  uint32_t stretch;
  uint8_t gap;
  uint8_t rate;
  uint8_t spec1;
  uint8_t fmt_gap;
  uint32_t name;     // the driver's name pointer, left as it was read
};
static_assert(sizeof(FloppyParams) == 28, "floppy parameter record");

struct DiskDeviceOps {
  int (*get_params)(int fd, FloppyParams *p);        // FDGETPRM
  int (*set_params)(int fd, const FloppyParams *p);  // FDSETPRM
  // FDPOLLDRVSTAT: the track the drive reports (negative: no drive).
  int (*poll_track)(int fd, int *track);
  int (*set_msg_threshold)(int fd, int threshold);   // FDSETEMSGTRESH
  int (*format_begin)(int fd);                       // FDFMTBEG
  int (*format_track)(int fd, uint32_t head, uint32_t track);  // FDFMTTRK
  int (*format_end)(int fd);                         // FDFMTEND
  int (*lock_door)(int fd, int lock);                // CDROM_LOCKDOOR
  // CDROM_MEDIA_CHANGED for the current slot: 1 changed, 0 not, -1 error.
  int (*media_changed)(int fd);
  int (*eject)(int fd);                              // CDROMEJECT
  int (*sync)(int fd);                               // fdatasync after a floppy write
};

extern const DiskDeviceOps host_disk_ops;
// The table in use (the host's unless a test replaced it).
extern const DiskDeviceOps *disk_ops;
