// The unit table: the 26 drive units, the boot unit and the fake-partition unit,
// the lookup by drive number, the boot unit's life and the disk settings.
#include <cstdlib>
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "core/snooze.h"
#include "disk_unit.h"
#include "vxlenv.h"

// Holds the records of all units and gives them their starting state. dosfs_reset_units rebuilds
// the drives and the fake unit through blank_unit, while init_boot_dev and remove_boot_dev manage
// the boot unit and mirror its presence in a word of guest memory. dosfs_get_unit and
// dosfs_unit_index translate between drive numbers and records. A record's d_fd must be -1 or a
// descriptor it owns before blank_unit sees it, because anything from 0 up gets closed.
dosfs_dev dosfs_devs[DOSFS_UNITS];
dosfs_dev dosfs_boot_unit;
bool dosfs_boot_present = false;
dosfs_dev dosfs_fake_unit;
DosfsSettings dosfs_settings;
uint8_t dosfs_cmosflop = 0x40;

namespace {

// The fake hard disk of the fake-partition unit.
constexpr uint16_t FAKE_HEADS = 4;
constexpr uint16_t FAKE_SPT = 16;
constexpr uint16_t FAKE_CYLINDERS = 320;
constexpr uint32_t FAKE_LENGTH = 10240;

// Bit of the guest's device word at 0x4E0: the session boots from the boot unit.
constexpr uint32_t DEVICE_WORD = 0x4E0;
constexpr uint16_t DEVWORD_BOOT_VDISK = 0x0100;

// Changes one bit of a little-endian word and keeps the others; 0x0100 is bit 0 of the second
// byte. Does nothing when the guest memory cannot be viewed.
void set_device_word_bit(uint16_t bit, bool on) {
  uint8_t *w = guest_view_at(DEVICE_WORD, 2);
  if (!w) return;
  uint16_t v = uint16_t(w[0] | w[1] << 8);
  v = on ? uint16_t(v | bit) : uint16_t(v & ~bit);
  w[0] = uint8_t(v);
  w[1] = uint8_t(v >> 8);
}

// A fresh closed unit on `path`; a floppy unit keeps its two devices.
void blank_unit(dosfs_dev *u, const char *path, uint32_t flags) {
  // The descriptor and the label are released before the memset wipes the only references to them.
  // The path must not point into the unit itself, since it is read after the wipe.
  if (u->d_fd >= 0) dosfs_closedev(u);
  free(u->d_cd_label);
  char autosensing[DOSFS_NAME_MAX], formatable[DOSFS_NAME_MAX];
  memcpy(autosensing, u->d_name_autosensing, sizeof autosensing);
  memcpy(formatable, u->d_name_formatable, sizeof formatable);
  memset(u, 0, sizeof *u);
  memcpy(u->d_name_autosensing, autosensing, sizeof autosensing);
  memcpy(u->d_name_formatable, formatable, sizeof formatable);
  u->d_fd = -1;
  u->d_file_pos = -1;
  u->d_partition = 1;
  u->d_init_status = DSTAT_NOT_READY;
  u->d_fail_mode = FAIL_WARN;
  u->d_flags = flags;
  dosfs_set_name(u->d_name, path);
}

// Accepts whole decimal numbers from 0 to 65535. An unset or empty variable, trailing characters
// as in "12s", a negative number or one too large gives the fallback.
int setting_seconds(const char *name, int fallback) {
  const char *v = getVexalEnv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  long n = strtol(v, &end, 10);
  if (*end != '\0' || n < 0 || n > 0xFFFF) return fallback;
  return int(n);
}

}  // namespace

uint32_t dosfs_now() { return uint32_t(snooze_clock()); }

// The terminating zero must fit too, so a path of DOSFS_NAME_MAX characters is refused and the
// field keeps its old text.
bool dosfs_set_name(char *field, const char *path) {
  size_t n = strlen(path);
  if (n >= DOSFS_NAME_MAX) return false;
  memcpy(field, path, n + 1);
  return true;
}

void dosfs_default_unit(dosfs_dev *u) { blank_unit(u, DOSFS_DEFAULT_IMAGE, DF_DEFAULT_UNIT); }

namespace {
void dosfs_reset_fake_unit() {
  dosfs_dev *u = &dosfs_fake_unit;
  // DF_PERM_READONLY makes DF_READONLY survive a close. The geometry is filled in by hand after
  // the blanking, which zeroes those fields.
  blank_unit(u, DOSFS_FAKE_IMAGE, DF_READONLY | DF_PERM_READONLY | DF_FAKE_HD);
  u->d_nheads = FAKE_HEADS;
  u->d_sec_per_trk = FAKE_SPT;
  u->d_ncylinders = FAKE_CYLINDERS;
  u->d_part_length = FAKE_LENGTH;
  u->d_data_offset = 0;
}
}  // namespace

void dosfs_read_settings() {
  // Starts from the defaults again, so a variable that has been removed since the last call loses
  // its effect.
  dosfs_settings = DosfsSettings();
  dosfs_settings.floppy_release = setting_seconds("VEXAL_FLOPPY_RELEASE_SECONDS", dosfs_settings.floppy_release);
  dosfs_settings.cd_release = setting_seconds("VEXAL_CD_RELEASE_SECONDS", dosfs_settings.cd_release);
  dosfs_settings.cd_retry = setting_seconds("VEXAL_CD_SPOOF_OPEN_RETRY_SECONDS", dosfs_settings.cd_retry);
}

// Without a boot unit, DOSFS_BOOT_DRIVE is treated like any other number. Negative numbers give
// the fake unit, and numbers past the table give null.
dosfs_dev *dosfs_get_unit(int drive) {
  if (dosfs_boot_present && drive == DOSFS_BOOT_DRIVE) return &dosfs_boot_unit;
  if (drive < 0) {
    mon_log(MON_LOG_DISK, "Using fake partition file\n");
    return &dosfs_fake_unit;
  }
  return drive < DOSFS_UNITS ? &dosfs_devs[drive] : nullptr;
}

// The fake unit has no index and gives -1, like a pointer to no known unit.
int dosfs_unit_index(const dosfs_dev *u) {
  if (u >= dosfs_devs && u < dosfs_devs + DOSFS_UNITS) return int(u - dosfs_devs);
  return u == &dosfs_boot_unit ? DOSFS_BOOT_DRIVE : -1;
}

char dosfs_unit_letter(const dosfs_dev *u) {
  int i = dosfs_unit_index(u);
  if (i >= 0) return char('A' + i);
  return i == DOSFS_BOOT_DRIVE ? '@' : '?';
}

void dosfs_reset_units() {
  // Until the first reset the records are zeros, whose descriptor 0 is not theirs.
  static bool made = false;
  // Without this the first blank_unit would close descriptor 0, the standard input, and lower
  // desc_used for it. The boot unit is not reset here; init_boot_dev prepares its own record in
  // the same way.
  if (!made) {
    for (dosfs_dev &u : dosfs_devs) u.d_fd = -1;
    dosfs_fake_unit.d_fd = -1;
    made = true;
  }
  for (dosfs_dev &u : dosfs_devs) dosfs_default_unit(&u);
  dosfs_reset_fake_unit();
}

void init_boot_dev(const char *path) {
  if (!dosfs_boot_present) dosfs_boot_unit.d_fd = -1;
  blank_unit(&dosfs_boot_unit, "", DF_READONLY | DF_PERM_READONLY);
  // A path that is too long returns before the unit is marked present and before the guest's bit
  // is set.
  if (!dosfs_set_name(dosfs_boot_unit.d_name, path)) {
    mon_log(MON_LOG_DISK, "init_boot_dev: path too long: %s\n", path);
    return;
  }
  dosfs_boot_unit.d_fail_mode = FAIL_GO_ON;
  dosfs_boot_present = true;
  set_device_word_bit(DEVWORD_BOOT_VDISK, true);
  mon_log(MON_LOG_DISK, "init_boot_dev: %s\n", path);
}

// Does nothing without a boot unit, so it may be called repeatedly.
void remove_boot_dev() {
  if (!dosfs_boot_present) return;
  dosfs_closedev(&dosfs_boot_unit);
  dosfs_boot_present = false;
  set_device_word_bit(DEVWORD_BOOT_VDISK, false);
  mon_log(MON_LOG_DISK, "remove_boot_dev\n");
}
