// The disk server's units: one per drive letter, the boot unit and the
// fake-partition unit, each backed by a host path (a floppy or CD-ROM device,
// a virtual disk file, a bare FAT volume or a partition of a disk image).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/vdev_init.h"

constexpr int DOSFS_UNITS = 26;
constexpr uint32_t DOSFS_SECTOR = 512;
// Room for a unit's paths, with the terminating zero.
constexpr size_t DOSFS_NAME_MAX = 1024;
// The boot unit's drive number: a request's drive byte 0x80, read signed.
constexpr int DOSFS_BOOT_DRIVE = -128;

// Unit flags (d_flags).
enum : uint32_t {
  DF_READONLY = 0x1,
  DF_EXCLUSIVE = 0x2,
  DF_OPEN_AT_ONCE = 0x4,
  DF_LOCKED = 0x8,
  DF_NAME_OWNED = 0x10,
  DF_UNASSIGNED = 0x20,      // the default image
  DF_EXAMINED = 0x40,        // the path's file type was looked at
  DF_PERM_READONLY = 0x80,
  DF_FLOPPY = 0x100,         // drive A or B
  DF_CHANGE_LINE = 0x200,
  DF_CD_LABEL = 0x400,       // the CD label was (re)read
  DISKCHG_DONE = 0x800,      // the last change was reported
  DF_FORMAT_DEV = 0x1000,    // the formatting device is in use
  DF_IDLE_RELEASE = 0x2000,
  DF_PHYSFLOPPY = 0x1000000,
  DF_CDROM = 0x2000000,
  DF_FAKE_HD = 0x4000000,
};
// What a unit's flags keep when it is opened.
constexpr uint32_t DF_KEPT_AT_OPEN = DF_READONLY | DF_EXCLUSIVE | DF_OPEN_AT_ONCE | DF_EXAMINED |
                                     DF_PERM_READONLY | DF_FLOPPY | DF_CHANGE_LINE | DISKCHG_DONE |
                                     DF_FORMAT_DEV | DF_IDLE_RELEASE | DF_PHYSFLOPPY | DF_CDROM |
                                     DF_FAKE_HD;
constexpr uint32_t DF_CD_UNIT = DF_CDROM | DF_IDLE_RELEASE | DF_PERM_READONLY | DF_READONLY;
// The built-in images are never written, whoever runs the session.
constexpr uint32_t DF_DEFAULT_UNIT = DF_UNASSIGNED | DF_READONLY | DF_PERM_READONLY;

// Statuses a failed open leaves for the request to report.
enum : uint16_t {
  DSTAT_BAD_GEOMETRY = 0x02,
  DSTAT_ABSENT = 0x20,  // physical floppy drive absent, virtual floppy missing
  DSTAT_NOT_READY = 0x80,
};


// dosfs_lock modes.
enum : int { LOCK_SHARED = 0, LOCK_EXCLUSIVE = 1, LOCK_WRITE_CHECK = 2 };
// dosfs_initdev reset modes: 2 opens without requiring the geometry.
enum : int { OPEN_NO_RESET = 0, OPEN_RESET = 1, OPEN_RESET_LENIENT = 2 };

constexpr uint32_t CD_LABEL_OFFSET = 32768;
constexpr size_t CD_LABEL_SIZE = 2048;

struct dosfs_dev {
  char d_name_formatable[DOSFS_NAME_MAX];   // floppies: the device used to format
  char d_name_autosensing[DOSFS_NAME_MAX];  // floppies: the device used otherwise
  char d_name[DOSFS_NAME_MAX];              // the path in use
  uint32_t d_format_keep_open;  // 1 while a format keeps the device open
  int32_t d_fd;                 // -1 when closed
  uint32_t d_open_errno;        // of the last failed open, 0 after a good one
  uint32_t d_partition;         // DOS partition of a disk image, 1 = first
  uint16_t d_last_status;
  uint16_t d_init_status;       // reported when opening fails
  uint32_t d_flags;
  uint16_t d_nheads;
  uint16_t d_sec_per_trk;
  uint16_t d_ncylinders;
  uint16_t d_reserved;
  uint32_t d_part_length;  // sectors
  uint64_t d_data_offset;  // byte offset of the disk's or partition's first sector
  uint32_t d_fdparms_pending;  // the floppy parameters must be set before a format
  uint32_t d_access_time;      // seconds
  uint32_t d_fail_mode;        // a FailAction: what a refused unit definition does
  int64_t d_file_pos;          // where the descriptor stands, -1 when unknown
  uint32_t d_vds_state;        // handed to the virtual DMA routines
  uint8_t *d_cd_label;         // CD_LABEL_SIZE bytes, or null
  uint32_t d_probe_time;       // last failed floppy probe, seconds
  uint32_t d_open_fail_time;   // last failed CD-ROM open, seconds
};
static_assert(sizeof(dosfs_dev) == 3 * DOSFS_NAME_MAX + 80, "unit record layout");

extern dosfs_dev dosfs_devs[DOSFS_UNITS];
extern dosfs_dev dosfs_boot_unit;
extern bool dosfs_boot_present;
extern dosfs_dev dosfs_fake_unit;

struct DosfsSettings {
  int floppy_release = 30;  // VEXAL_FLOPPY_RELEASE_SECONDS
  int cd_release = 18;      // VEXAL_CD_RELEASE_SECONDS
  int cd_retry = 1;         // VEXAL_CD_SPOOF_OPEN_RETRY_SECONDS
};
extern DosfsSettings dosfs_settings;
// Floppy-type byte of the virtual CMOS: high nibble drive A, low nibble B.
extern uint8_t dosfs_cmosflop;

// The built-in images.
inline constexpr const char DOSFS_DEFAULT_IMAGE[] = "/usr/lib/vexal/diskimages/v.dsk";
inline constexpr const char DOSFS_FAKE_IMAGE[] = "/usr/lib/vexal/diskimages/hd.dsk";

// Units (units.cpp).
// A unit as the unassigned default (closed first when open).
void dosfs_default_unit(dosfs_dev *u);
// Every drive unit and the fake-partition unit back to their defaults.
void dosfs_reset_units();
dosfs_dev *dosfs_get_unit(int drive);
// Drive letter of a unit for messages: 'A'..'Z', '@' for the boot unit, '?' else.
char dosfs_unit_letter(const dosfs_dev *u);
int dosfs_unit_index(const dosfs_dev *u);
void init_boot_dev(const char *path);
void remove_boot_dev();
// The disk server's clock (the alarm multiplexer's), in seconds.
uint32_t dosfs_now();
// The disk settings from the environment and the defaults file.
void dosfs_read_settings();
// Copies a path into a unit's name field; false when it does not fit.
bool dosfs_set_name(char *field, const char *path);

// Drive assignment (drive_words.cpp).
void dosfs_init();
void dosfs_setup_drive_paths(const char *assignments);
// A unit definition "path,options," for drive `letter`: 0 when accepted.
int dosfs_filename(dosfs_dev *u, char letter, const char *spec);
// The read-only rule for several letters on one image.
void dosfs_check_twosame();
// The floppy-type byte from the kernel module, 0x40 when it cannot tell.
uint8_t dosfs_read_cmosflop();

// Mount points (mounted_device.cpp): the directory where the file system of the
// block device `path` is mounted; empty when it is not a mounted device.
bool dosfs_mounted_on(const char *path, char *mount_point, size_t size);

// Opening and closing (unit_open.cpp).
int dosfs_initdev(dosfs_dev *u, int reset);
void dosfs_closedev(dosfs_dev *u);
// The same without counting the descriptor in desc_used, which the file server
// changes outside signal handlers: safe inside one (no output either).
void dosfs_close_uncounted(dosfs_dev *u);
int dosfs_lock(dosfs_dev *u, int mode);

// Geometry (geometry.cpp): 0 on success.
int dosfs_resetdev(dosfs_dev *u);
int dosfs_ext(dosfs_dev *u, int fd, uint64_t base);
// True when the unit's content is an ISO 9660 or High Sierra volume.
bool is_cdrom(dosfs_dev *u);

// Floppies (floppy.cpp).
constexpr int DOSFS_MEDIA_KINDS = 6;
constexpr int DOSFS_MEDIA_RECORD = 13;
extern const uint8_t dosfs_media_params[DOSFS_MEDIA_KINDS][DOSFS_MEDIA_RECORD];
int dosfs_media_index(int cylinders, int sectors);
void dosfs_set_phys_parms(dosfs_dev *u);
int dosfs_get_phys_params(dosfs_dev *u);
bool floppy_drive_present(dosfs_dev *u);
// A floppy unit's path looked at once: a device makes a physical floppy.
void dosfs_examine_floppy(dosfs_dev *u);

// CD-ROMs (cdrom.cpp).
// 1 when the request is answered here (status and result set), else 0.
int dosfs_check_cdrom_change(dosfs_dev *u, uint16_t *status, uint8_t *result);
// -1 when unreadable, 0 unchanged, 1 a new label (flag set, change not reported).
int check_cdrom_disk_label(dosfs_dev *u);
// The volume identifier of the unit's label, blanks cut; empty without one.
void dosfs_cd_volume_id(const dosfs_dev *u, char *out, size_t size);

// Idle release (idle_release.cpp): kind is DF_PHYSFLOPPY or DF_CDROM.
void dosfs_release_cancel(uint32_t kind);
void dosfs_auto_release_schedule(uint32_t kind);
// Writes the log lines of the releases that happened since the last call; the
// server loop calls it between packets.
void dosfs_release_log();
