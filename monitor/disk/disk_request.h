// Disk requests of the guest's sector drivers: the request record at byte 20
// of a packet, its function codes and statuses, and the entries the server
// loop hands real-mode and transport packets to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "request/monitor_services.h"  // edds

#pragma pack(push, 1)
// Cylinder-head-sector position of a request.
struct dosfs_chs {
  uint8_t head;
  uint8_t sector;     // from 1
  uint16_t cylinder;  // from 0
};
// The request record (little-endian, as on i386).
struct dosfs_req {
  uint16_t switch_type;  // real-mode packets: the packet's switch type
  uint8_t func;          // DFN_*
  int8_t drive;          // 0-25 A-Z, the boot drive, negative: the fake partition
  union {
    dosfs_chs chs;
    uint32_t rel_sector;  // READ_REL, WRITE_REL
  } at;
  uint32_t buffer;  // real-mode far pointer: offset word, segment word
  uint16_t count;   // sectors in, sectors done out; DISK_STAT: the unit's flags
  uint16_t status;  // DST_*
  uint8_t al;       // floppy count, SET_DASD type; drive query: file-server mask
  uint8_t ah;       // result, BIOS status on return
  uint8_t bl;       // READ_PARAMS: CMOS drive type
  uint8_t bh;
  uint8_t cl;       // sector and cylinder bits 8-9; drive query: partition mask
  uint8_t ch;       // cylinder bits 0-7
  uint8_t dl;       // floppy drive
  uint8_t dh;       // floppy head
  uint16_t si;      // drive query: CD-ROM mask bits 0-15
  uint16_t di;      // drive query: CD-ROM mask bits 16-31
  uint16_t es;
  uint16_t carry;   // floppy requests: the carry flag on return
};
#pragma pack(pop)
static_assert(sizeof(dosfs_req) == 32, "disk request record is 32 bytes");
static_assert(offsetof(dosfs_req, buffer) == 8 && offsetof(dosfs_req, count) == 12 &&
                  offsetof(dosfs_req, status) == 14 && offsetof(dosfs_req, al) == 16 &&
                  offsetof(dosfs_req, cl) == 20 && offsetof(dosfs_req, si) == 24 &&
                  offsetof(dosfs_req, es) == 28 && offsetof(dosfs_req, carry) == 30,
              "disk request field offsets");
// Where the request lies in its packet.
constexpr uint32_t DOSFS_REQ_OFFSET = 20;

// Function codes.
enum : uint8_t {
  DFN_READ_REL = 0,
  DFN_WRITE_REL = 1,
  DFN_READ_DEV = 2,
  DFN_WRITE_DEV = 3,
  DFN_CHANGE_DISK = 4,
  DFN_INIT_DISK = 5,
  DFN_DISK_STAT = 6,
  DFN_RESET_DISK = 16,
  DFN_GET_STATUS = 17,
  DFN_VERIFY_SECT = 20,
  DFN_READ_PARAMS = 24,
  DFN_READ_TYPE = 37,
  DFN_SET_DASD = 39,
  DFN_SET_MEDIA = 40,
  DFN_SWD_EJECT = 70,
  DFN_SWD_DRIVE_QUERY = 192,
};

// Statuses (the BIOS disk statuses).
enum : uint16_t {
  DST_SUCCESS = 0,
  DST_BAD_COMMAND = 1,  // invalid command or drive
  DST_ADDR_MARK = 2,
  DST_WRITE_FAULT = 3,  // write protected or write fault
  DST_NOT_FOUND = 4,    // sector not found
  DST_CHANGED = 6,      // disk changed
  DST_GENERAL = 0x20,
  DST_NOT_READY = 0x80,
};

// Real-mode packets of switch type SWT_PART and transport packets of DRV_VPART
// and DRV_CD (len bytes received); the reply is written into the packet. 0, or
// -1 when the request does not lie inside the packet (status 1 where the
// status field does).
int dosfs_server_part(uint8_t *packet, uint32_t len);
// The same for SWT_VFLOP and DRV_FLOP: an INT 13h register image.
int dosfs_server_vflop(uint8_t *packet, uint32_t len);
// Serves one request; region mode moves the data through the region list
// `regions` (null: the list the request's buffer addresses).
void dosfs_server_common(dosfs_req *r, bool region_mode, const edds *regions);
// The name of a function code for the trace, "unknown" outside the table.
const char *dosfs_func_name(uint8_t func);
