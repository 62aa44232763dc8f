// CD-ROMs: media changes and the volume descriptor kept as the disc's label.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "device_ops.h"
#include "disk_unit.h"

namespace {

// Notices a new disc in two ways, by asking the drive and by comparing its volume descriptor with
// the copy kept on the unit. check_cdrom_disk_label stores a descriptor that differs and clears
// DISKCHG_DONE. dosfs_check_cdrom_change then reports that state once as status 6 and sets the
// flag again, so a repeated request goes through.
constexpr uint16_t STATUS_DISK_CHANGED = 6;
// Where the volume identifier lies in the descriptor of each kind.
constexpr size_t ISO_VOLUME_ID = 40, HS_VOLUME_ID = 48, VOLUME_ID_LENGTH = 32;

}  // namespace

// Returns 1 for a new label, 0 for the same one and -1 for none. A failed or short read leaves the
// old copy and flags as they were.
int check_cdrom_disk_label(dosfs_dev *u) {
  uint8_t label[CD_LABEL_SIZE];
  if (u->d_fd < 0 || pread64(u->d_fd, label, sizeof label, CD_LABEL_OFFSET) != ssize_t(sizeof label)) {
    mon_log(MON_LOG_DISK, "check_cdrom_disk_label: %s: no label\n", u->d_name);
    return -1;
  }
  if (u->d_cd_label && memcmp(u->d_cd_label, label, sizeof label) == 0) return 0;
  if (!u->d_cd_label) u->d_cd_label = static_cast<uint8_t *>(malloc(CD_LABEL_SIZE));
  if (!u->d_cd_label) return -1;
  memcpy(u->d_cd_label, label, sizeof label);
  u->d_flags |= DF_CD_LABEL;
  u->d_flags &= ~DISKCHG_DONE;
  char id[VOLUME_ID_LENGTH + 1];
  dosfs_cd_volume_id(u, id, sizeof id);
  mon_log(MON_LOG_DISK, "check_cdrom_disk_label: %s: new label '%s'\n", u->d_name, id);
  return 1;
}

void dosfs_cd_volume_id(const dosfs_dev *u, char *out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const uint8_t *d = u->d_cd_label;
  if (!d) return;
  // ISO 9660 puts its mark at byte 1, High Sierra at byte 9. Neither identifier starts at 0, so 0
  // can mean an unknown kind.
  size_t at = memcmp(d + 1, "CD001", 5) == 0 ? ISO_VOLUME_ID : memcmp(d + 9, "CDROM", 5) == 0 ? HS_VOLUME_ID : 0;
  if (at == 0) return;
  size_t n = VOLUME_ID_LENGTH < size - 1 ? VOLUME_ID_LENGTH : size - 1;
  memcpy(out, d + at, n);
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) --n;
  out[n] = '\0';
}

int dosfs_check_cdrom_change(dosfs_dev *u, uint16_t *status, uint8_t *result) {
  if (u->d_fd < 0) return 0;
  // An error (-1) counts as no change; only 1 closes and reopens the unit.
  int changed = disk_ops->media_changed(u->d_fd);
  disk_ops->lock_door(u->d_fd, 0);
  if (changed == 1) {
    mon_log(MON_LOG_DISK, "dosfs_check_cdrom_change: %s: media changed\n", u->d_name);
    dosfs_closedev(u);
    if (dosfs_initdev(u, OPEN_RESET) != 0) {
      *status = u->d_init_status;
      *result = uint8_t(u->d_init_status);
      return 1;
    }
  }
  if ((u->d_flags & DF_CDROM) && (u->d_flags & DF_CD_LABEL) && !(u->d_flags & DISKCHG_DONE)) {
    *status = STATUS_DISK_CHANGED;
    *result = uint8_t(STATUS_DISK_CHANGED);
    u->d_flags |= DISKCHG_DONE;
    return 1;
  }
  return 0;
}
