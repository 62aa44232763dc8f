#include "qpx_client.h"

#include <cstring>

#include "monitor_standin.h"

namespace {

// 0x84000 becomes segment 0x8400, offset 0, or 0x84000000. The address must be below one megabyte
// for the segment to fit.
uint32_t far_pointer(uint32_t linear) { return ((linear >> 4) << 16) | (linear & 0xF); }

}  // namespace

void client_set_data_region(client_request *r, uint32_t paddr, uint32_t region_size) {
  uint8_t *g = standin_guest();
  edds ed{};
  ed.ed_num_avail = 1;
  ed.ed_num_used = 1;
  ed.ed_region_size = region_size;
  edds_region region{paddr, region_size};
  memcpy(g + CLIENT_DESC_ADDR, &ed, sizeof ed);
  memcpy(g + CLIENT_DESC_ADDR + sizeof ed, &region, sizeof region);
  r->f_size = far_pointer(CLIENT_DESC_ADDR);
}

client_reply client_call(const client_request &r, uint32_t at) {
  uint8_t *g = standin_guest();
  qpx_packet p{};
  p.select = QPX_SEL_BRIDGE;
  p.xmitCode = r.xmit;
  p.seq = r.seq;
  p.req = r.req;
  p.fdsc = r.fdsc;
  p.b_cnt = r.b_cnt;
  p.t_cnt = static_cast<uint16_t>(r.t_cnt >= 0 ? r.t_cnt : static_cast<int>(r.text.size()));
  p.mode = r.mode;
  p.date = r.date;
  p.time = r.time;
  p.pid = r.pid;
  p.inode = r.inode;
  p.f_size = r.f_size;
  p.offset = r.offset;
  p.pattern = r.pattern;
  p.attr = r.attr;
  p.drvNum = r.drvNum;
  p.versNum = r.versNum;
  // Near the end of guest memory the packet is cut to what fits, so tests can send incomplete
  // ones; at must not exceed the guest size.
  uint32_t room = standin_guest_size() - at;
  memcpy(g + at, &p, room < sizeof p ? room : sizeof p);
  if (room > sizeof p) {
    size_t n = r.text.size() < room - sizeof p ? r.text.size() : room - sizeof p;
    memcpy(g + at + sizeof p, r.text.data(), n);
  }

  memset(g + CLIENT_REPLY_ADDR, CLIENT_REPLY_FILL, QPX_PACKET_MAX);
  unsigned before = standin_replies_delivered();
  standin_serve(at, CLIENT_REPLY_ADDR);

  client_reply reply;
  reply.delivered = standin_replies_delivered() != before;
  memcpy(&reply.hdr, g + CLIENT_REPLY_ADDR, sizeof reply.hdr);
  // Without a delivery the header holds only fill bytes, so its t_cnt is no usable length.
  if (reply.delivered) {
    const uint8_t *text = g + CLIENT_REPLY_ADDR + sizeof reply.hdr;
    reply.text.assign(text, text + reply.hdr.t_cnt);
  }
  return reply;
}
