// Services of the session monitor that the file server calls, and the guest
// region descriptor that they pass.
#pragma once

#include <cstdint>

#include "qpx_packet.h"

// Region descriptor of guest memory: this header, then ed_num_avail entries of
// edds_region, of which the first ed_num_used are in use.
struct edds {
  uint32_t ed_region_size;  // bit 31: virtual DMA disabled for the regions
  uint32_t ed_offset;
  uint16_t ed_segment;
  uint16_t ed_reserved;
  uint16_t ed_num_avail;
  uint16_t ed_num_used;
};
struct edds_region {
  uint32_t edp_paddr;  // guest physical address
  uint32_t edp_size;
};
static_assert(sizeof(edds) == 16, "edds header is 16 bytes");
static_assert(sizeof(edds_region) == 8, "edds entry is 8 bytes");

inline const edds_region *edds_regions(const edds *ed) {
  return reinterpret_cast<const edds_region *>(ed + 1);
}

// Guest memory.
// Host address of the len guest bytes at physical address paddr; nullptr unless
// all of them lie inside guest memory.
uint8_t *guest_addr(uint32_t paddr, uint32_t len);
// Bytes of guest memory from host address p to its end; 0 when p is not inside
// guest memory (a packet in one of the monitor's own buffers).
uint32_t guest_room(const void *p);

// Transport.
// Delivers the reply to the guest; answers the length delivered (64 + t_cnt;
// a longer reply than QPX_PACKET_MAX is cut to its header with INTERNAL_ERRORS).
uint32_t copy_pkt_to_bridge(qpx_packet *reply);
// Where the data of the request lies: the region descriptor of a read or write
// (nullptr when the guest's far pointer or region chain does not lie in guest
// memory), the text part for every other request. resp_data_addr: the same for
// the data of a read or write reply; nullptr for other requests.
void *req_data_addr(const qpx_packet *request);
void *resp_data_addr(const qpx_packet *request);

// Generated AUTOEXEC.BAT (the descriptor answers come from the monitor).
// GET_INIT_DATA; also sets fake_file_mode to 2.
void get_init(const qpx_packet *request, qpx_packet *reply);
int fake_open(qpx_packet *reply);
void fake_search(qpx_packet *reply);
void fake_read(int desc, int count, long offset, qpx_packet *reply);
void fake_lseek(int desc, long offset, qpx_packet *reply);
void fake_close(int desc, qpx_packet *reply);

// Drive table.
// Makes the drive current (the server loop calls it before each request):
// 0, or 1 when the drive has no entry or its directory cannot be entered.
int drivenum_set(int drive);
// Host root directory of the current drive ("/" when it has none), and the
// number of its path components.
const char *get_cur_drive_root();
int get_cur_drive_depth();
// The server's current directory: the host path of the current directory of
// the current drive. cwd_set changes to it and records it; 0, or -1 with errno.
const char *cwd_get();
int cwd_set(const char *path);

// Processes.
// Forgets a reaped child that the monitor tracks; nothing for other children.
void childExit(int pid, int status);
