// The disk requests that move no sectors: media changes, the unit's state and
// geometry, drive resets, the floppy BIOS's types and media, CD-ROM eject and
// the drive letters the host serves.
#include <cstring>

#include "config/drive_table.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "device_ops.h"
#include "request_call.h"
#include "transport/vds.h"

namespace {

// Answers control requests from the unit's flags and geometry, opening the device only where the
// answer needs it. dosfs_control picks a handler by function code, and the handler writes its
// result into the request record. The handlers share the unit's state: DISKCHG_DONE marks a change
// as already reported, and d_fdparms_pending marks geometry the floppy driver has yet to receive.
// The geometry setters end in dosfs_set_media_params, which keeps the unit's length in step.
constexpr uint32_t DISK_TRACE = MON_LOG_DISK;

void changed(DiskCall &c) {
  c.u->d_flags |= DISKCHG_DONE;
  c.r->ah = DST_CHANGED;
  c.r->status = DST_CHANGED;
}

// A virtual floppy reports a change once, and only if it has a change line. Any other unit that is
// not a CD-ROM reports one on every call. A CD-ROM has to be checked.
void change_disk(DiskCall &c) {
  dosfs_dev *u = c.u;
  c.r->ah = 0;
  if (is_virtual_floppy(u)) {
    if ((u->d_flags & DF_CHANGE_LINE) && !(u->d_flags & DISKCHG_DONE)) changed(c);
    return;
  }
  if (!(u->d_flags & DF_CDROM)) {
    changed(c);
    return;
  }
  uint16_t status = 0;
  uint8_t result = 0;
  // A disc that cannot be opened counts as changed, and the check is then skipped. The status and
  // result filled in here are dropped, since changed() writes its own.
  if ((u->d_fd < 0 && dosfs_initdev(u, OPEN_RESET) != 0) || dosfs_check_cdrom_change(u, &status, &result)) {
    changed(c);
    u->d_flags &= ~DF_CD_LABEL;
  }
}

// The flags and path are delivered before the open, so a guest gets them even for a unit that
// cannot be opened. The geometry follows only after a successful open.
void disk_stat(DiskCall &c) {
  dosfs_dev *u = c.u;
  dosfs_req *r = c.r;
  r->count = uint16_t(u->d_flags);
  if (r->buffer != 0) {
    const char *path = u->d_name;
    uint32_t length = uint32_t(strlen(path)) + 1;
    bool ok;
    if (c.region_mode) {
      ok = c.regions != nullptr &&
           vds_copy_buffer(const_cast<char *>(path), c.regions, VDS_FROM_BUFFER, int32_t(length)) == int(length);
    } else {
      uint8_t *to = guest_view_at(c.linaddr, length);
      ok = to != nullptr;
      if (ok) memcpy(to, path, length);
    }
    if (!ok) {
      mon_log(DISK_TRACE, "dosfs: DISK_STAT: path buffer %x outside guest memory\n", c.linaddr);
      r->status = DST_BAD_COMMAND;
      return;
    }
  }
  if (!dosfs_call_open(c, OPEN_RESET)) {
    r->count = uint16_t(u->d_flags);
    return;
  }
  // These fields carry totals here, not a position: a 1.44 MB floppy gives 2, 18 and 80.
  r->at.chs.head = uint8_t(u->d_nheads);
  r->at.chs.sector = uint8_t(u->d_sec_per_trk);
  r->at.chs.cylinder = u->d_ncylinders;
}

void reset_disk(DiskCall &c) {
  dosfs_dev *u = c.u;
  // With no known position, the next transfer must seek instead of trusting the old offset.
  u->d_file_pos = -1;
  u->d_fdparms_pending = 1;
  if (is_virtual_floppy(u) && (u->d_flags & DF_CHANGE_LINE)) u->d_flags |= DISKCHG_DONE;
  if (!(u->d_flags & DF_PHYSFLOPPY)) {
    if (u->d_flags & DF_CDROM) dosfs_closedev(u);
    return;
  }
  bool formatting = u->d_format_keep_open != 0;
  u->d_format_keep_open = 0;
  u->d_flags &= ~DISKCHG_DONE;
  uint16_t last = u->d_last_status;
  // A physical floppy is closed only after a real error. Success, write fault and disk change
  // leave it open, and so does a format in progress, whose mark was saved before being cleared
  // above.
  if (!formatting && u->d_fd >= 0 && last != DST_SUCCESS && last != DST_WRITE_FAULT && last != DST_CHANGED)
    dosfs_closedev(u);
}

// The CMOS drive type of a medium by its sectors.
bool cmos_type(uint32_t sectors, uint8_t *type) {
  // The match is exact: 2 * 18 * 80 = 2880 sectors gives type 4. A count not listed, 0 included,
  // leaves the type unset.
  static constexpr struct {
    uint32_t sectors;
    uint8_t type;
  } types[] = {{720, 1}, {1440, 3}, {2400, 2}, {2880, 4}, {5760, 6}};
  for (const auto &t : types)
    if (t.sectors == sectors) {
      *type = t.type;
      return true;
    }
  return false;
}

void read_params(DiskCall &c) {
  dosfs_dev *u = c.u;
  dosfs_req *r = c.r;
  if (u->d_nheads == 0 && u->d_fd < 0 && !dosfs_call_open(c, OPEN_RESET)) return;
  uint32_t sectors = uint32_t(u->d_nheads) * u->d_sec_per_trk * u->d_ncylinders;
  if (!cmos_type(sectors, &r->bl)) {
    mon_log(DISK_TRACE, "dosfs: READ_PARAMS: no drive type for %u sectors\n", sectors);
    r->status = DST_NOT_READY;
    return;
  }
  // The BIOS wants the highest numbers, not counts: 2/18/80 gives ch 79, cl 18 and dh 1. A zero
  // head or cylinder count was refused above, so the subtractions cannot wrap.
  r->ch = uint8_t(u->d_ncylinders - 1);
  r->cl = uint8_t(u->d_sec_per_trk);
  r->dh = uint8_t(u->d_nheads - 1);
  r->dl = 1;
  r->di = 0;
  r->es = 0;
}

void set_geometry(dosfs_dev *u, uint16_t heads, uint16_t spt, uint16_t cylinders) {
  u->d_nheads = heads;
  u->d_sec_per_trk = spt;
  u->d_ncylinders = cylinders;
}

void set_dasd(DiskCall &c) {
  switch (c.r->al) {
    case 1:
    case 2:
      set_geometry(c.u, 2, 9, 40);
      break;
    case 3:
      set_geometry(c.u, 2, 15, 80);
      break;
    case 4:
      set_geometry(c.u, 2, 9, 80);
      break;
    default:
      mon_log(DISK_TRACE, "dosfs: SWD_SET_DASD BAD-TYPE\n");
      c.r->status = DST_BAD_COMMAND;
      return;
  }
  dosfs_set_media_params(c.u);
}

void set_media(DiskCall &c) {
  dosfs_dev *u = c.u;
  dosfs_req *r = c.r;
  // Bits 6-7 of cl become bits 8-9 of the highest cylinder number. With ch 0x4F and cl 0x12 this
  // gives 79 + 1 = 80 cylinders, and the low six bits give 18 sectors.
  uint16_t cylinders = uint16_t((r->ch | (r->cl & 0xC0) << 2) + 1);
  // The guest's address is checked before the geometry is touched, so a bad pointer leaves the
  // unit unchanged.
  uint8_t *to = guest_view_at(uint32_t(r->es) * 16 + r->di, DOSFS_MEDIA_RECORD);
  if (to == nullptr) {
    mon_log(DISK_TRACE, "dosfs: SET_MEDIA: parameter record at %04x:%04x outside guest memory\n", r->es, r->di);
    r->status = DST_BAD_COMMAND;
    return;
  }
  set_geometry(u, 2, uint16_t(r->cl & 0x3F), cylinders);
  // Stays set if the unit is closed, so a later format still loads the new geometry.
  u->d_fdparms_pending = 1;
  dosfs_set_media_params(u);
  memcpy(to, dosfs_media_params[dosfs_media_index(u->d_ncylinders, u->d_sec_per_trk)], DOSFS_MEDIA_RECORD);
}

// The unit is closed even when the drive refuses to eject; the failure is only logged.
void eject(DiskCall &c) {
  dosfs_dev *u = c.u;
  if (!(u->d_flags & DF_CDROM)) return;
  if (u->d_fd >= 0 && disk_ops->eject(u->d_fd) != 0) mon_log(DISK_TRACE, "dosfs: eject of %s failed\n", u->d_name);
  dosfs_closedev(u);
}

// Bit 0 stands for a, so letters a and c give 5. Characters outside a-z are skipped.
uint32_t letter_mask(int (*list)(char *, int)) {
  char letters[DOSFS_UNITS];
  int n = list(letters, DOSFS_UNITS);
  uint32_t mask = 0;
  for (int i = 0; i < n; ++i)
    if (letters[i] >= 'a' && letters[i] <= 'z') mask |= 1u << (letters[i] - 'a');
  return mask;
}

void drive_query(DiskCall &c) {
  dosfs_req *r = c.r;
  uint32_t masks[3] = {letter_mask(list_dir_drive_letters), letter_mask(list_token_drive_letters),
                       letter_mask(list_cdrom_drive_letters)};
  // Three 4-byte masks, low half first, fill bytes 16 to 27 of the record, from al through di, and
  // end just before es.
  uint8_t *at = reinterpret_cast<uint8_t *>(r) + offsetof(dosfs_req, al);
  for (uint32_t m : masks) {
    uint16_t halves[2] = {uint16_t(m), uint16_t(m >> 16)};
    memcpy(at, halves, sizeof halves);
    at += sizeof halves;
  }
}

}  // namespace

// The length is updated for every unit, but only an open physical floppy has its parameters sent
// to the driver. Otherwise the pending mark stays as it was.
void dosfs_set_media_params(dosfs_dev *u) {
  u->d_part_length = uint32_t(u->d_nheads) * u->d_sec_per_trk * u->d_ncylinders;
  if (!(u->d_flags & DF_PHYSFLOPPY) || u->d_fd < 0) return;
  dosfs_set_phys_parms(u);
  u->d_fdparms_pending = 0;
}

// True means the function code was handled here, not that it succeeded; failures are in the
// request's status.
bool dosfs_control(DiskCall &c) {
  dosfs_req *r = c.r;
  switch (r->func) {
    case DFN_CHANGE_DISK:
      change_disk(c);
      return true;
    case DFN_DISK_STAT:
      disk_stat(c);
      return true;
    case DFN_RESET_DISK:
      reset_disk(c);
      return true;
    case DFN_GET_STATUS:
      r->status = (c.u->d_flags & DF_PHYSFLOPPY) ? uint16_t(DST_NOT_READY) : c.status_in;
      return true;
    case DFN_READ_PARAMS:
      read_params(c);
      return true;
    case DFN_READ_TYPE:
      // In the BIOS reply, 2 means a floppy drive with a change line and 0 means no drive.
      r->ah = dosfs_unit_index(c.u) == 0 || dosfs_unit_index(c.u) == 1 ? 2 : 0;
      return true;
    case DFN_SET_DASD:
      set_dasd(c);
      return true;
    case DFN_SET_MEDIA:
      set_media(c);
      return true;
    case DFN_SWD_EJECT:
      eject(c);
      return true;
    case DFN_SWD_DRIVE_QUERY:
      drive_query(c);
      return true;
  }
  return false;
}
