// INIT_DISK: a physical floppy formatted track by track through the floppy
// driver; a virtual disk or floppy file emptied with a fresh header when the
// last track is formatted.
#include <sys/stat.h>
#include <unistd.h>

#include "core/mon_state.h"
#include "device_ops.h"
#include "request_call.h"
#include "vdisk_format.h"

namespace {

constexpr uint32_t DISK_TRACE = MON_LOG_DISK;

bool last_track(const dosfs_dev *u, const dosfs_chs &p) {
  return p.cylinder + 1u == u->d_ncylinders && p.head + 1u == u->d_nheads;
}

void format_floppy_track(DiskCall &c) {
  dosfs_dev *u = c.u;
  const dosfs_chs &p = c.r->at.chs;
  u->d_data_offset = 0;
  if (u->d_fdparms_pending) {
    dosfs_set_phys_parms(u);
    u->d_fdparms_pending = 0;
  }
  bool ok = true;
  if (p.cylinder == 0 && p.head == 0) ok = disk_ops->format_begin(u->d_fd) == 0;
  if (ok) ok = disk_ops->format_track(u->d_fd, p.head, p.cylinder) == 0;
  if (ok && last_track(u, p)) ok = disk_ops->format_end(u->d_fd) == 0;
  if (!ok) {
    mon_log(DISK_TRACE, "dosfs: format of %s cyl %u head %u failed\n", u->d_name, p.cylinder, p.head);
    c.r->status = DST_NOT_READY;
    return;
  }
  if (!(u->d_flags & DF_PERM_READONLY)) u->d_flags &= ~DF_READONLY;
}

// The file emptied through the unit's own descriptor (its mode, owner and
// inode stay) and a new header written for the geometry set.
void format_image(DiskCall &c) {
  dosfs_dev *u = c.u;
  if (!last_track(u, c.r->at.chs)) {
    mon_log(DISK_TRACE, "dosfs: vdks format: not last track: doing nothing\n");
    return;
  }
  if (!dosfs_write_check(c)) return;
  if (ftruncate64(u->d_fd, 0) != 0) {
    mon_log(DISK_TRACE, "dosfs: cannot empty %s\n", u->d_name);
    c.r->status = DST_NOT_READY;
    return;
  }
  dev_info header{DEV_INFO_MAGIC, u->d_nheads, u->d_sec_per_trk, u->d_ncylinders, DEV_INFO_DATA_OFFSET};
  u->d_file_pos = -1;
  if (pwrite64(u->d_fd, &header, sizeof header, 0) != ssize_t(sizeof header)) {
    c.r->status = DST_WRITE_FAULT;
    return;
  }
  u->d_data_offset = DEV_INFO_DATA_OFFSET;
  u->d_part_length = uint32_t(u->d_nheads) * u->d_sec_per_trk * u->d_ncylinders;
  mon_log(DISK_TRACE, "dosfs: %s formatted: %u/%u/%u\n", u->d_name, u->d_nheads, u->d_sec_per_trk,
          u->d_ncylinders);
}

}  // namespace

void dosfs_format(DiskCall &c) {
  dosfs_dev *u = c.u;
  if (u->d_name[0] == '\0') {
    c.r->status = DST_NOT_READY;
    return;
  }
  // The geometry is the one the guest set, not what the old contents say.
  const uint16_t heads = u->d_nheads, spt = u->d_sec_per_trk, cylinders = u->d_ncylinders;
  struct stat st;
  if (u->d_fd < 0 && stat(u->d_name, &st) == 0 && !dosfs_call_open(c, OPEN_NO_RESET)) return;
  if (u->d_fd < 0) {
    c.r->status = DST_NOT_READY;
    return;
  }
  if (dosfs_floppy_changed(c) || !dosfs_make_writable(c)) return;
  u->d_nheads = heads;
  u->d_sec_per_trk = spt;
  u->d_ncylinders = cylinders;
  if (u->d_flags & DF_PHYSFLOPPY) format_floppy_track(c);
  else format_image(c);
}
