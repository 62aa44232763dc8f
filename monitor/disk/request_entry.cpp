// The disk server's entries from the server loop: the request found inside
// its packet, its region list, and the floppy BIOS's register image turned
// into a request and back.
#include <cstring>

#include "core/mon_state.h"
#include "disk_request.h"
#include "transport/packets.h"

namespace {

constexpr uint32_t DISK_TRACE = MON_LOG_DISK;

// The request of a packet, or null when it does not lie inside the len bytes;
// then status 1 where the status field does.
dosfs_req *request_in(uint8_t *packet, uint32_t len) {
  if (len >= DOSFS_REQ_OFFSET + sizeof(dosfs_req)) return reinterpret_cast<dosfs_req *>(packet + DOSFS_REQ_OFFSET);
  mon_log(MON_LOG_GENERAL, "dosfs: packet of %u bytes too short for its request\n", len);
  constexpr uint32_t status_end = DOSFS_REQ_OFFSET + offsetof(dosfs_req, status) + sizeof(uint16_t);
  if (len >= status_end) {
    uint16_t bad = DST_BAD_COMMAND;
    memcpy(packet + DOSFS_REQ_OFFSET + offsetof(dosfs_req, status), &bad, sizeof bad);
  }
  return nullptr;
}

bool transport_packet(const uint8_t *packet) {
  uint16_t kind;
  memcpy(&kind, packet, sizeof kind);
  return kind != 0;
}

// The region list of a transport packet: at byte 20 plus the chain offset,
// after the request and wholly inside the packet; null otherwise.
const edds *transport_regions(const uint8_t *packet, uint32_t len) {
  const ztp_packet *z = reinterpret_cast<const ztp_packet *>(packet);
  uint32_t chain = z->chain_offset;
  // len holds the request, so the subtraction cannot wrap.
  if (chain >= sizeof(dosfs_req) && chain <= len - ZTP_CHAIN_BASE - sizeof(edds)) {
    const edds *ed = reinterpret_cast<const edds *>(packet + ZTP_CHAIN_BASE + chain);
    if (edds_length(ed) <= len - ZTP_CHAIN_BASE - chain) return ed;
  }
  mon_log(MON_LOG_GENERAL, "dosfs: region list at %u outside the packet of %u bytes\n", chain, len);
  return nullptr;
}

// The request of a transport packet has no region list: refused.
int refuse_regions(dosfs_req *r) {
  r->count = 0;
  r->status = DST_BAD_COMMAND;
  return -1;
}

// BIOS function (AH) to function code; 0xFF for none.
uint8_t floppy_function(uint8_t ah) {
  static constexpr struct {
    uint8_t ah, func;
  } map[] = {{0x00, DFN_RESET_DISK},  {0x01, DFN_GET_STATUS}, {0x02, DFN_READ_DEV},  {0x03, DFN_WRITE_DEV},
             {0x04, DFN_VERIFY_SECT}, {0x05, DFN_INIT_DISK},  {0x08, DFN_READ_PARAMS}, {0x15, DFN_READ_TYPE},
             {0x16, DFN_CHANGE_DISK}, {0x17, DFN_SET_DASD},   {0x18, DFN_SET_MEDIA}};
  for (const auto &m : map)
    if (m.ah == ah) return m.func;
  return 0xFF;
}

bool moves_sectors(uint8_t func) {
  return func == DFN_READ_DEV || func == DFN_WRITE_DEV || func == DFN_VERIFY_SECT || func == DFN_INIT_DISK;
}

void trace_registers(const char *when, const dosfs_req *r) {
  mon_log(DISK_TRACE, "dosfs_server_vflop %s: AX=%02x%02x BX=%02x%02x CX=%02x%02x DX=%02x%02x ES:DI=%04x:%04x carry=%u\n",
          when, r->ah, r->al, r->bh, r->bl, r->ch, r->cl, r->dh, r->dl, r->es, r->di, r->carry);
}

// The request from the registers: count AL, cylinder CH with CL's bits 6-7
// above it, sector CL bits 0-5 (1 for a format), head DH, drive DL.
void registers_to_request(dosfs_req *r) {
  r->drive = int8_t(r->dl);
  if (!moves_sectors(r->func)) return;
  r->count = r->al;
  r->at.chs.cylinder = uint16_t(r->ch | (r->cl & 0xC0) << 2);
  r->at.chs.sector = r->func == DFN_INIT_DISK ? 1 : uint8_t(r->cl & 0x3F);
  r->at.chs.head = r->dh;
}

void request_to_registers(dosfs_req *r) {
  switch (r->func) {
    case DFN_READ_DEV:
    case DFN_WRITE_DEV:
    case DFN_VERIFY_SECT:
      r->ah = uint8_t(r->status);
      r->al = uint8_t(r->count);
      break;
    case DFN_READ_PARAMS:
      r->ah = uint8_t(r->status);
      r->bh = 0;
      break;
    case DFN_CHANGE_DISK:
    case DFN_READ_TYPE:
      break;  // AH holds the result
    default:
      r->ah = uint8_t(r->status);
  }
}

}  // namespace

int dosfs_server_part(uint8_t *packet, uint32_t len) {
  dosfs_req *r = request_in(packet, len);
  if (r == nullptr) return -1;
  if (transport_packet(packet)) {
    const edds *regions = transport_regions(packet, len);
    if (regions == nullptr) return refuse_regions(r);
    dosfs_server_common(r, true, regions);
    return 0;
  }
  bool region = r->func == DFN_READ_REL || r->func == DFN_WRITE_REL;
  dosfs_server_common(r, region, nullptr);
  return 0;
}

int dosfs_server_vflop(uint8_t *packet, uint32_t len) {
  dosfs_req *r = request_in(packet, len);
  if (r == nullptr) return -1;
  trace_registers("in", r);
  bool transport = transport_packet(packet);
  const edds *regions = transport ? transport_regions(packet, len) : nullptr;
  uint8_t func = floppy_function(r->ah);
  int answer = 0;
  if (transport && regions == nullptr) {
    answer = refuse_regions(r);
    r->ah = uint8_t(r->status);
  } else if (func == 0xFF) {
    mon_log(DISK_TRACE, "dosfs_server_vflop: bad function AH=0x%x, retcode: SWD_BAD_COMMAND\n", r->ah);
    r->ah = DST_BAD_COMMAND;
    r->status = DST_BAD_COMMAND;
  } else {
    r->func = func;
    registers_to_request(r);
    dosfs_server_common(r, transport || moves_sectors(func), regions);
    request_to_registers(r);
  }
  r->carry = r->status != DST_SUCCESS;
  trace_registers("out", r);
  return answer;
}
