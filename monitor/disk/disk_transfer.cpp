// Sector transfers: reads and verifies, writes, between a unit's device or
// file and guest memory (plain mode) or the regions of a region list.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "device_ops.h"
#include "request_call.h"
#include "transport/vds.h"

namespace {

constexpr uint32_t DISK_TRACE = MON_LOG_DISK;

// The buffer VERIFY_SECT reads into; it only grows.
uint8_t *verify_buf;
uint32_t verify_size;

void free_verify_buf() {
  free(verify_buf);
  verify_buf = nullptr;
  verify_size = 0;
}

bool grow_verify_buf(uint32_t need) {
  if (need <= verify_size) return true;
  free_verify_buf();
  verify_buf = static_cast<uint8_t *>(malloc(need ? need : 1));
  verify_size = verify_buf != nullptr ? need : 0;
  return verify_buf != nullptr;
}

bool is_relative(uint8_t f) { return f == DFN_READ_REL || f == DFN_WRITE_REL; }

uint32_t sectors_of(int64_t bytes) { return uint32_t((bytes + DOSFS_SECTOR - 1) / DOSFS_SECTOR); }

void fail(DiskCall &c, uint16_t status) {
  c.r->count = 0;
  c.r->status = status;
}

// A relative request stays inside its unit: a partition never reaches into
// the rest of its image.
bool inside_unit(DiskCall &c, uint32_t sectors) {
  const dosfs_dev *u = c.u;
  if (!is_relative(c.r->func) || (u->d_flags & DF_CDROM) || u->d_part_length == 0) return true;
  uint64_t end = uint64_t(c.r->at.rel_sector) + sectors;
  if (end <= u->d_part_length) return true;
  mon_log(DISK_TRACE, "dosfs: sectors %u+%u beyond the unit's %u\n", c.r->at.rel_sector, sectors,
          u->d_part_length);
  fail(c, DST_NOT_FOUND);
  return false;
}

// The unit is open: a relative request's position follows its data offset.
void relative_position(DiskCall &c) {
  if (is_relative(c.r->func)) c.pos = uint64_t(c.r->at.rel_sector) * DOSFS_SECTOR + c.u->d_data_offset;
}

// Where the data lies: *plain in guest memory, or the region list. False
// (status 1) when the buffer or the list is not inside guest memory.
bool transfer_buffer(DiskCall &c, uint32_t length, uint8_t **plain) {
  *plain = nullptr;
  if (c.region_mode) {
    if (c.regions != nullptr) return true;
    mon_log(DISK_TRACE, "dosfs: region list at %x outside guest memory\n", c.linaddr);
  } else {
    *plain = guest_view_at(c.linaddr, length);
    if (*plain != nullptr) return true;
    mon_log(DISK_TRACE, "dosfs: buffer %x+%u outside guest memory\n", c.linaddr, length);
  }
  fail(c, DST_BAD_COMMAND);
  return false;
}

bool seek_to(dosfs_dev *u, uint64_t pos) {
  if (u->d_file_pos == int64_t(pos)) return true;
  if (lseek64(u->d_fd, off64_t(pos), SEEK_SET) < 0) {
    u->d_file_pos = -1;
    return false;
  }
  u->d_file_pos = int64_t(pos);
  return true;
}

// Moves length bytes at the call's position; the bytes moved or -1.
int move(DiskCall &c, int op, uint8_t *plain, uint32_t length) {
  dosfs_dev *u = c.u;
  if (!seek_to(u, c.pos)) return -1;
  ssize_t n;
  if (plain != nullptr) n = op == VDS_READ ? read(u->d_fd, plain, length) : write(u->d_fd, plain, length);
  else n = vds_io(op, u->d_fd, c.regions, length, DOSFS_SECTOR);
  u->d_file_pos = n == ssize_t(length) ? int64_t(c.pos + length) : -1;
  return int(n);
}

}  // namespace

void dosfs_read(DiskCall &c) {
  dosfs_req *r = c.r;
  dosfs_dev *u = c.u;
  bool verify = r->func == DFN_VERIFY_SECT;
  uint32_t length = uint32_t(r->count) * DOSFS_SECTOR;
  if (verify && is_virtual_floppy(u)) return;
  if (verify && (r->at.chs.cylinder != 0 || r->at.chs.head != 0)) {
    free_verify_buf();
    return;
  }
  if (verify && !grow_verify_buf(length)) {
    fail(c, DST_NOT_READY);
    return;
  }
  if (!dosfs_call_open(c, OPEN_RESET) || dosfs_floppy_changed(c)) return;
  if (u->d_flags & DF_CDROM) {
    uint16_t status = 0;
    uint8_t result = 0;
    if (dosfs_check_cdrom_change(u, &status, &result)) {
      r->count = 0;
      r->status = status;
      r->ah = result;
      return;
    }
  }
  if (!inside_unit(c, r->count)) return;
  relative_position(c);
  uint8_t *plain = verify_buf;
  if (!verify && !transfer_buffer(c, length, &plain)) return;
  int n = move(c, VDS_READ, plain, length);
  if (n < 0 && !(u->d_flags & (DF_PHYSFLOPPY | DF_CDROM))) n = move(c, VDS_READ, plain, length);
  if (n < 0) {
    mon_log(DISK_TRACE, "dosfs: read of %u bytes at %llu failed\n", length, static_cast<unsigned long long>(c.pos));
    if (verify) {
      fail(c, DST_ADDR_MARK);
    } else if (u->d_flags & DF_CDROM) {
      dosfs_closedev(u);
      fail(c, DST_NOT_READY);
    } else {
      fail(c, DST_NOT_FOUND);
    }
    return;
  }
  if (uint32_t(n) < length) {
    // The end of the file: the rest reads as zeros, the partial sector counts.
    if (plain != nullptr) memset(plain + n, 0, length - uint32_t(n));
    else vds_zero(c.regions, uint32_t(n), length - uint32_t(n));
    r->count = uint16_t(uint32_t(n) / DOSFS_SECTOR + 1);
    return;
  }
  r->count = uint16_t(uint32_t(n) / DOSFS_SECTOR);
}

bool dosfs_make_writable(DiskCall &c) {
  dosfs_dev *u = c.u;
  const uint32_t fixed = DF_PERM_READONLY | DF_CHANGE_LINE;
  if ((u->d_flags & DF_READONLY) && u->d_fd >= 0 && !(u->d_flags & fixed)) {
    mon_log(DISK_TRACE, "dosfs: reopening %s for writing\n", u->d_name);
    dosfs_closedev(u);
    if (!dosfs_call_open(c, OPEN_RESET)) return false;
  }
  if (!dosfs_call_open(c, OPEN_RESET)) return false;
  if (!(u->d_flags & DF_READONLY)) return true;
  // The fake hard disk takes writes and keeps none of them.
  c.r->status = (u->d_flags & DF_FAKE_HD) ? DST_SUCCESS : DST_WRITE_FAULT;
  mon_log(DISK_TRACE, "dosfs: %s is read-only\n", u->d_name);
  return false;
}

bool dosfs_write_check(DiskCall &c) {
  dosfs_dev *u = c.u;
  if ((u->d_flags & DF_LOCKED) && (u->d_flags & DF_EXCLUSIVE)) return true;
  if (dosfs_lock(u, LOCK_WRITE_CHECK) == 0) return true;
  mon_log(DISK_TRACE, "dosfs: %s is in use elsewhere: not written\n", u->d_name);
  c.r->status = DST_WRITE_FAULT;
  return false;
}

void dosfs_write(DiskCall &c) {
  dosfs_req *r = c.r;
  dosfs_dev *u = c.u;
  uint32_t length = uint32_t(r->count) * DOSFS_SECTOR;
  r->count = 0;
  if (!dosfs_call_open(c, OPEN_RESET) || dosfs_floppy_changed(c) || !dosfs_make_writable(c)) return;
  if (!inside_unit(c, length / DOSFS_SECTOR)) return;
  relative_position(c);
  uint8_t *plain = nullptr;
  if (!transfer_buffer(c, length, &plain) || !dosfs_write_check(c)) return;
  int n = move(c, VDS_WRITE, plain, length);
  if ((u->d_flags & DF_PHYSFLOPPY) && n > 0) disk_ops->sync(u->d_fd);
  if (n > 0) r->count = uint16_t(sectors_of(n));
  if (n != int(length)) {
    mon_log(DISK_TRACE, "dosfs: write of %u bytes at %llu: %d\n", length, static_cast<unsigned long long>(c.pos), n);
    r->status = DST_WRITE_FAULT;
    return;
  }
  if ((u->d_flags & DF_PHYSFLOPPY) && c.pos == u->d_data_offset) u->d_format_keep_open = 0;
}
