// One disk request while it is served: the unit, where its data goes, and
// the handlers of each group of functions.
#pragma once

#include <cstdint>

#include "disk_request.h"
#include "disk_unit.h"

struct DiskCall {
  dosfs_req *r;
  dosfs_dev *u;
  bool region_mode;
  const edds *regions;   // region mode: the list, null when it is not in guest memory
  uint32_t linaddr;      // the buffer's linear address
  bool closed_on_entry;  // the unit's device was closed when the request came
  uint64_t pos;          // byte position of the transfer
  uint16_t status_in;    // the status field as the request came
};

// The buffer's linear address of a far pointer, with the A20 probe above 1 MB.
uint32_t dosfs_buffer_linear(uint32_t far);
// Opens a closed unit; false (count 0, status the init status) when it fails.
bool dosfs_call_open(DiskCall &c, int reset);
// A virtual floppy: a floppy unit that is no physical floppy.
inline bool is_virtual_floppy(const dosfs_dev *u) {
  return (u->d_flags & DF_FLOPPY) && !(u->d_flags & DF_PHYSFLOPPY);
}
// Physical floppies: the medium changed unseen (status and result 6); true
// when the request ends here.
bool dosfs_floppy_changed(DiskCall &c);
// A read-only unit reopened read-write where it may be; true when writable,
// else the status is set.
bool dosfs_make_writable(DiskCall &c);
// The write check lock, unless the unit holds its exclusive lock; false
// (status 3) when another process holds a part of the unit.
bool dosfs_write_check(DiskCall &c);
// The geometry set by SET_DASD and SET_MEDIA handed to the floppy driver.
void dosfs_set_media_params(dosfs_dev *u);

// Transfers (disk_transfer.cpp): READ_REL, READ_DEV, VERIFY_SECT; WRITE_REL, WRITE_DEV.
void dosfs_read(DiskCall &c);
void dosfs_write(DiskCall &c);
// INIT_DISK (disk_format.cpp).
void dosfs_format(DiskCall &c);
// The other functions (disk_control.cpp); false for an unknown code.
bool dosfs_control(DiskCall &c);
