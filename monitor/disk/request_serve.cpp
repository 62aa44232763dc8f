// One disk request on one unit: the unit found, its idle release held off,
// the buffer's address, a physical floppy's device switch, the position of
// the transfer, the function served, the trace.
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "request_call.h"

namespace {

constexpr uint32_t DISK_TRACE = MON_LOG_DISK;
constexpr uint32_t HMA_START = 0x100000;
constexpr uint32_t WRAP_SHIFT = 0x10000;
// Bytes compared between the HMA and low memory to see whether A20 wraps.
constexpr uint32_t WRAP_PROBE = 0x80, WRAP_PROBE_LEN = 15;
// A physical floppy unused this long may have had its disk changed.
constexpr uint32_t FLOPPY_CHANGE_SECONDS = 3;

// Nothing dispatches on this table: a code without an entry is still served and only shows as
// "unknown" in the trace.
constexpr struct {
  uint8_t code;
  const char *name;
} FUNC_NAMES[] = {
    {DFN_READ_REL, "READ_REL"},       {DFN_WRITE_REL, "WRITE_REL"},     {DFN_READ_DEV, "READ_DEV"},
    {DFN_WRITE_DEV, "WRITE_DEV"},     {DFN_CHANGE_DISK, "CHANGE_DISK"}, {DFN_INIT_DISK, "INIT_DISK"},
    {DFN_DISK_STAT, "DISK_STAT"},     {DFN_RESET_DISK, "RESET_DISK"},   {DFN_GET_STATUS, "GET_STATUS"},
    {DFN_VERIFY_SECT, "VERIFY_SECT"}, {DFN_READ_PARAMS, "READ_PARAMS"}, {DFN_READ_TYPE, "READ_TYPE"},
    {DFN_SET_DASD, "SET_DASD"},       {DFN_SET_MEDIA, "SET_MEDIA"},     {DFN_SWD_DRIVE_QUERY, "SWD_DRIVE_QUERY"},
};

bool is_relative(uint8_t f) { return f == DFN_READ_REL || f == DFN_WRITE_REL; }
// DFN_INIT_DISK also carries a cylinder and head but is left out, so serve hands it to
// dosfs_format without the open and the bounds check of chs_position.
bool is_chs(uint8_t f) { return f == DFN_READ_DEV || f == DFN_WRITE_DEV || f == DFN_VERIFY_SECT; }

// The three calls build one log line, and only the last ends it. The position is read in the form
// that the function uses.
void trace_arrival(const DiskCall &c) {
  const dosfs_req *r = c.r;
  mon_log(DISK_TRACE, "dosfs: func=%s(0x%x) drv=%d ", dosfs_func_name(r->func), r->func, r->drive);
  if (is_relative(r->func)) mon_log(DISK_TRACE, "sector=%u ", r->at.rel_sector);
  else mon_log(DISK_TRACE, "cyl=%u head=%u sec=%u ", r->at.chs.cylinder, r->at.chs.head, r->at.chs.sector);
  mon_log(DISK_TRACE, "count=%u %s=%x\n", r->count, c.region_mode ? "regions" : "linaddr", c.linaddr);
}

// A physical floppy uses its formatting device to format and verify, the
// autosensing one otherwise; a switch closes the unit.
void switch_floppy_device(dosfs_dev *u, uint8_t func) {
  bool formatting;
  switch (func) {
    case DFN_INIT_DISK:
      // Remembered across requests, so that the writes that follow a format stay on the formatting
      // device.
      u->d_format_keep_open = 1;
      formatting = true;
      break;
    case DFN_VERIFY_SECT:
      formatting = true;
      break;
    case DFN_READ_REL:
    case DFN_READ_DEV:
      formatting = false;
      break;
    case DFN_WRITE_REL:
    case DFN_WRITE_DEV:
      // While the flag is set, a write keeps whatever device is in use; a read switches back to
      // the autosensing one regardless.
      if (u->d_format_keep_open) return;
      formatting = false;
      break;
    default:
      return;
  }
  const char *want = formatting ? u->d_name_formatable : u->d_name_autosensing;
  // Both the flag and the name must match for the unit to stay as it is. An empty wanted name
  // means no such device is set, and then nothing is switched either.
  bool in_use = formatting == bool(u->d_flags & DF_FORMAT_DEV);
  if ((in_use && strcmp(u->d_name, want) == 0) || want[0] == '\0') return;
  mon_log(DISK_TRACE, "dosfs: %s device %s\n", formatting ? "formatting" : "autosensing", want);
  // The close comes before the rename, so the open descriptor never belongs to a device other than
  // the one in d_name; the next open takes the new name.
  dosfs_closedev(u);
  dosfs_set_name(u->d_name, want);
  if (formatting) u->d_flags |= DF_FORMAT_DEV;
  else u->d_flags &= ~DF_FORMAT_DEV;
}

// The byte position of a cylinder-head-sector request after its bounds; false
// when the request ends here.
bool chs_position(DiskCall &c) {
  dosfs_dev *u = c.u;
  dosfs_req *r = c.r;
  // The geometry tested below is filled in by opening the unit, so the open has to come first.
  if (!dosfs_call_open(c, OPEN_RESET)) return false;
  // With a change line, the first such request ends in DST_CHANGED and sets DISKCHG_DONE, which
  // lets the repeated request through.
  if (is_virtual_floppy(u) && (u->d_flags & DF_CHANGE_LINE) && !(u->d_flags & DISKCHG_DONE)) {
    u->d_flags |= DISKCHG_DONE;
    r->count = 0;
    r->status = DST_CHANGED;
    r->ah = DST_CHANGED;
    return false;
  }
  const dosfs_chs &p = r->at.chs;
  // Sectors count from 1, heads and cylinders from 0. Only the start is checked here, not start
  // plus count.
  if (p.sector < 1 || p.sector > u->d_sec_per_trk || p.head >= u->d_nheads || p.cylinder >= u->d_ncylinders) {
    mon_log(DISK_TRACE, "dosfs: cyl %u head %u sec %u outside %u/%u/%u\n", p.cylinder, p.head, p.sector,
            u->d_ncylinders, u->d_nheads, u->d_sec_per_trk);
    r->count = 0;
    r->status = DST_NOT_FOUND;
    return false;
  }
  // With 2 heads and 18 sectors per track, cylinder 1, head 1, sector 3 gives (1 * 2 + 1) * 18 + 3
  // - 1 = 56. The data offset then skips whatever precedes sector 0 in the image.
  uint64_t sector = (uint64_t(p.cylinder) * u->d_nheads + p.head) * u->d_sec_per_trk + p.sector - 1;
  c.pos = sector * DOSFS_SECTOR + u->d_data_offset;
  return true;
}

void serve(DiskCall &c) {
  dosfs_req *r = c.r;
  // A relative position is taken once the unit is open (disk_transfer.cpp).
  if (is_chs(r->func) && !chs_position(c)) return;
  switch (r->func) {
    case DFN_READ_REL:
    case DFN_READ_DEV:
    case DFN_VERIFY_SECT:
      dosfs_read(c);
      return;
    case DFN_WRITE_REL:
    case DFN_WRITE_DEV:
      dosfs_write(c);
      return;
    case DFN_INIT_DISK:
      dosfs_format(c);
      return;
  }
  // dosfs_control takes the functions that move no data and returns false for one it does not
  // know.
  if (!dosfs_control(c)) {
    mon_log(DISK_TRACE, "dosfs: Invalid command 0x%x, retcode: INVALID_COMMAND\n", r->func);
    r->status = DST_BAD_COMMAND;
  }
}

}  // namespace

const char *dosfs_func_name(uint8_t func) {
  for (const auto &f : FUNC_NAMES)
    if (f.code == func) return f.name;
  return "unknown";
}

// Turns segment:offset into a linear address: 1234:0010 gives 0x12350. The largest input,
// FFFF:FFFF, gives 0x10FFEF, so only the last stretch goes past HMA_START and needs the probe.
uint32_t dosfs_buffer_linear(uint32_t far) {
  uint32_t lin = (far >> 16) * 16 + (far & 0xFFFF);
  if (lin <= HMA_START) return lin;
  uint32_t assumed = lin + WRAP_SHIFT;
  mon_log(DISK_TRACE, "dosfs: assuming wrap off: linaddr %x\n", assumed);
  const uint8_t *high = guest_view_at(HMA_START + WRAP_PROBE, WRAP_PROBE_LEN);
  const uint8_t *low = guest_view_at(WRAP_PROBE, WRAP_PROBE_LEN);
  // One differing byte proves that the two places are separate memory, so the plain address
  // stands. Equal bytes or an unreadable view prove nothing, and the shifted address is returned.
  if (high != nullptr && low != nullptr && memcmp(high, low, WRAP_PROBE_LEN) != 0) {
    mon_log(DISK_TRACE, "dosfs: wrap off: new linaddr %x\n", lin);
    return lin;
  }
  return assumed;
}

// Does nothing on an open unit. On false the request is already answered, with no sectors and the
// unit's d_init_status, so the caller just returns.
bool dosfs_call_open(DiskCall &c, int reset) {
  if (c.u->d_fd >= 0) return true;
  if (dosfs_initdev(c.u, reset) == 0) return true;
  c.r->count = 0;
  c.r->status = c.u->d_init_status;
  return false;
}

// True means the request is answered with DST_CHANGED. The retry passes because the unit is by
// then open and its access time fresh. If last used at second 1000, a request at 1002 passes and
// one at 1003 is reported. A set DISKCHG_DONE suppresses one report and is used up by it.
bool dosfs_floppy_changed(DiskCall &c) {
  dosfs_dev *u = c.u;
  if (!(u->d_flags & DF_PHYSFLOPPY)) return false;
  bool idle = c.closed_on_entry || dosfs_now() - u->d_access_time >= FLOPPY_CHANGE_SECONDS;
  if (idle && !(u->d_flags & DISKCHG_DONE)) {
    mon_log(DISK_TRACE, "dosfs: %s: disk may have changed\n", u->d_name);
    c.r->count = 0;
    c.r->status = DST_CHANGED;
    c.r->ah = DST_CHANGED;
    return true;
  }
  u->d_flags &= ~DISKCHG_DONE;
  return false;
}

// Answers through the fields of r alone. In region mode the list is the one passed in or, when
// that is null, the one in guest memory at the request's buffer address; that lookup can leave
// c.regions null.
void dosfs_server_common(dosfs_req *r, bool region_mode, const edds *regions) {
  DiskCall c{r, dosfs_get_unit(r->drive), region_mode, regions, 0, false, 0, 0};
  c.linaddr = dosfs_buffer_linear(r->buffer);
  if (region_mode && regions == nullptr)
    c.regions = reinterpret_cast<const edds *>(guest_view_at(c.linaddr, sizeof(edds)));
  trace_arrival(c);
  dosfs_dev *u = c.u;
  if (u == nullptr) {
    mon_log(DISK_TRACE, "dosfs: no unit for drive %d\n", r->drive);
    r->count = 0;
    // For this function the caller takes AH as the result, not the status, so a missing drive must
    // put its 0 there.
    if (r->func == DFN_READ_TYPE) r->ah = 0;
    r->status = DST_BAD_COMMAND;
    return;
  }
  uint32_t kind = u->d_flags & (DF_PHYSFLOPPY | DF_CDROM);
  // Cancelled before any work, or the alarm could close the descriptor in the middle of the
  // transfer.
  if (kind != 0 && (u->d_flags & DF_IDLE_RELEASE)) dosfs_release_cancel(kind);
  // Taken before anything below can open or close the unit; dosfs_floppy_changed relies on it.
  c.closed_on_entry = u->d_fd < 0;
  if (u->d_flags & DF_FLOPPY) dosfs_examine_floppy(u);
  if (u->d_flags & DF_PHYSFLOPPY) switch_floppy_device(u, r->func);
  // The incoming status is kept because the next line overwrites it and a status query answers
  // with it.
  c.status_in = r->status;
  r->status = DST_SUCCESS;
  serve(c);
  if (r->status == DST_SUCCESS) mon_log(DISK_TRACE, "dosfs: retcode:SUCCESS\n");
  else mon_log(DISK_TRACE, "dosfs: retcode:0x%x\n", r->status);
  u->d_last_status = r->status;
  // A request that leaves the unit closed does not count as a use.
  if (u->d_fd >= 0) u->d_access_time = dosfs_now();
  // Read again because opening the unit can set these flags: a floppy's first request may arrive
  // without them and still needs its release scheduled.
  kind = u->d_flags & (DF_PHYSFLOPPY | DF_CDROM);
  if (kind != 0 && (u->d_flags & DF_IDLE_RELEASE)) dosfs_auto_release_schedule(kind);
}
