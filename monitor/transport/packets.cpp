// The packet device and the moves of redirector requests and replies between
// guest memory and the file server. Everything the guest hands over (far
// pointers, region chains, counts, lengths) is bounded by the memory image or
// by the received packet before it is used.
#include "packets.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "printmsg.h"
#include "request/trace_packet.h"
#include "sysdev.h"
#include "terminal/crt_sem.h"
#include "vds.h"
#include "vxllog.h"

// Brings guest packets in from the packet device, locates the file request each one names, and
// carries the server's reply back. After rcv_packet, a real-mode packet needs ztp_note_packet and
// then readPacket, which leaves the request in guest memory; get_ztp_request notes a transport
// packet itself and gathers its request into ztp_buffer. copy_pkt_to_bridge later chooses the
// reply route by ztp.kind, and send_packet returns the packet. Between these steps ztp keeps
// addresses and descriptor pointers that point into the received packet, so its buffer must stay
// in place until the reply is copied.
ZtpState ztp;
// Aligned because it is used as a qpx_packet. A request answered by get_ztp_request lives here
// until the next call clears it.
alignas(4) uint8_t ztp_buffer[QPX_PACKET_MAX];

namespace {

constexpr uint32_t REAL_MODE_LIMIT = 0x100000;
// The part of a qpx_packet header that travels in the transport's regions.
constexpr uint32_t QPX_LINK_SIZE = offsetof(qpx_packet, select);
// With a 64-byte header whose first 20 bytes are the link part, 44 bytes travel in the regions.
constexpr uint32_t QPX_WIRE_HDR = QPX_HDR_SIZE - QPX_LINK_SIZE;

// open and ioctl take variable arguments, so these wrappers supply functions of the exact types
// that ZtpDeviceOps holds.
int device_open(const char *path, int flags) { return open(path, flags); }
int device_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

// Takes err by value, read by the caller straight after the failing call, so that logging here
// cannot change the number reported.
[[noreturn]] void init_failed(const char *what, const char *log_line, const char *text, int err,
                              bool with_path) {
  mon_log(MON_LOG_GENERAL, log_line, err);
  // The number is the fourth value with the path and the third without it, so each branch needs
  // its own format; empty strings fill both up to five values.
  if (with_path) printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%s%s%d%s", what, ZPIP_DEVICE, text, err, "");
  else printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%s%d%s%s", what, text, err, "", "");
  _exit(PM_EXIT_FATAL);  // not reached: a fatal message ends the process
}

// ESRCH from the device is reported as the end of the virtual machine, other errors by number. The
// log line carries the call's result r, not err.
[[noreturn]] void transfer_failed(const char *line, int r, int err) {
  mon_log(MON_LOG_GENERAL, line, static_cast<unsigned>(r));
  if (err == ESRCH) printmsg("VM_DIED", PM_FATAL, stderr, nullptr);
  else printmsg("SWITCHDOS_FAIL", PM_FATAL, stderr, "%d", err);
  _exit(PM_EXIT_FATAL);  // not reached
}

int32_t length_of(const strbuf *b) { return b != nullptr && b->len > 0 ? b->len : 0; }
int32_t room_of(const strbuf *b) { return b != nullptr && b->maxlen > 0 ? b->maxlen : 0; }
// A part not given: no room, length -1.
strbuf absent() { return strbuf{0, -1, nullptr}; }

// The descriptor at p, when it and its used regions lie inside the packet
// and its regions inside guest memory; nullptr otherwise.
const edds *checked_desc(const uint8_t *p) {
  // Room is 0 for an address outside the packet, so a descriptor that would begin at the packet's
  // end is refused here as well.
  uint32_t room = ztp_packet_room(p);
  if (room < sizeof(edds)) return nullptr;
  const edds *ed = reinterpret_cast<const edds *>(p);
  // The fixed part must be known to fit before the region count in it is read. With 16-byte
  // descriptors and 8-byte regions, a count of 200 needs 1616 bytes.
  if (edds_length(ed) > room) return nullptr;
  vds_list list;
  return vds_regions(ed, &list) == 0 ? ed : nullptr;
}

// Descriptors lie back to back in the chain: the next one starts after the regions in use,
// whatever number the descriptor calls available.
const uint8_t *after(const edds *ed) { return reinterpret_cast<const uint8_t *>(ed) + edds_length(ed); }

}  // namespace

ZtpDeviceOps ztp_device = {device_open, device_ioctl};

// Segment times 16 plus offset, wrapped at 1 MB: 1234:0010 gives 0x12350, and FFFF:0010 gives
// 0x100000, which wraps to 0.
uint32_t far_linear(uint32_t far) { return (((far >> 16) << 4) + (far & 0xFFFF)) % REAL_MODE_LIMIT; }

// The count is read through a copy because a descriptor may lie unaligned. At 16 bits it cannot
// overflow the 32-bit length.
uint32_t edds_length(const edds *ed) {
  uint16_t used;
  memcpy(&used, reinterpret_cast<const uint8_t *>(ed) + offsetof(edds, ed_num_used), sizeof used);
  return sizeof(edds) + uint32_t{used} * sizeof(edds_region);
}

uint32_t ztp_packet_room(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (ztp.packet == nullptr || b < ztp.packet || b >= ztp.packet_end) return 0;
  return static_cast<uint32_t>(ztp.packet_end - b);
}

void ztp_note_packet(const uint8_t *packet, uint32_t len) {
  uint16_t kind = 0, own = 0;
  if (len >= 2) memcpy(&kind, packet, sizeof kind);
  if (len >= 4) memcpy(&own, packet + 2, sizeof own);
  // The smaller of received length and length field sets the end: 44 claimed but 30 received
  // leaves 30. Below 4 bytes there is no length field, own stays 0, and the packet counts as
  // empty.
  if (own < len) len = own;
  ztp.kind = kind;
  ztp.packet = packet;
  ztp.packet_end = packet + len;
  // Dropping the previous packet's descriptors keeps a reply from being written through them if
  // the new chain is refused.
  ztp.req_hdr = ztp.req_text = ztp.reply_hdr = ztp.reply_text = nullptr;
}

void ztp_init(int slot) {
  int fd = ztp_device.open(ZPIP_DEVICE, O_RDWR);
  if (fd < 0)
    init_failed("ztp_init open", "ztp_init: can't open zpip,errno %d\n", "Open failed, errno=", errno, true);
  // Close-on-exec keeps the device from being inherited by a program that this process executes.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    init_failed("ztp_init fcntl F_SETFD zpip", "ztp_init: can't fcntl zpip,errno %d\n",
                "Fcntl failed, errno=", errno, false);
  zpipInitT bind{slot, ZPIP_MONITOR_PORT, ZPIP_MONITOR_IRQ, 0};
  if (ztp_device.ioctl(fd, ZPIP_INIT, &bind) < 0)
    init_failed("ztp_init zpip ZPIP_INIT ioctl", "ztp_init: can't ioctl zpip,errno %d\n",
                "Ioctl failed, errno=", errno, false);
  if (init_vpi_ptr(0, ZPIP_MONITOR_PORT) < 0)
    init_failed("ztp_init init_vpi_ptr()", "ztp_init: can't set vpiptr, errno %d\n",
                "Vexal SET_VM96_VPI failed, errno=", errno, false);
  // Stored only after every step has succeeded.
  ztp.fd = fd;
}

// Answers 0 without a device call when neither part has room. The device fills the callers'
// buffers through the copied pointers, so only the lengths need copying back.
int getmsg(int fd, strbuf *ctl, strbuf *data, int *) {
  if (room_of(ctl) == 0 && room_of(data) == 0) return 0;
  strmsg msg{data != nullptr ? *data : absent(), ctl != nullptr ? *ctl : absent()};
  int r = ztp_device.ioctl(fd, VIOC_GETMSG, &msg);
  if (ctl != nullptr) ctl->len = msg.ctl.len;
  if (data != nullptr) data->len = msg.data.len;
  return r;
}

// With nothing to send in either part this is a success without a device call.
int putmsg(int fd, strbuf *ctl, strbuf *data, int) {
  if (length_of(ctl) == 0 && length_of(data) == 0) return 0;
  strmsg msg{data != nullptr ? *data : absent(), ctl != nullptr ? *ctl : absent()};
  return ztp_device.ioctl(fd, VIOC_PUTMSG, &msg);
}

int rcv_packet(uint8_t *buffer, int length) {
  char control[ZTP_CTL_SIZE];
  for (;;) {
    // Cleared on each round so that a type byte from an earlier message is not taken for a new
    // one.
    memset(control, 0, sizeof control);
    strbuf ctl{ZTP_CTL_SIZE, 0, control};
    strbuf data{length, 0, reinterpret_cast<char *>(buffer)};
    int flags = 0;
    mon_log(MON_LOG_TRANSPORT, "rcv_packet() about to call getmsg\n");
    int r = getmsg(ztp.fd, &ctl, &data, &flags);
    if (r < 0) {
      // Saved before the failure is logged, since logging may change errno.
      int err = errno;
      if (err == EINTR && ztp.retry) continue;
      transfer_failed("ztp getmsg ret %x\n", r, err);
    }
    mon_log(MON_LOG_TRANSPORT, "data.len=%d,ctl.len=%d\n", data.len, ctl.len);
    if (r & ZTP_MORECTL) {
      mon_log(MON_LOG_TRANSPORT, "rcv_packet:MORECTL\n");
      mon_log(MON_LOG_TRANSPORT, "ctl.len=%d,ctl.maxlen=%d\n", ctl.len, ctl.maxlen);
    }
    // One message can carry both parts, so control is handled first and the data test still
    // follows. A message without data leads to another wait.
    if (ctl.len > 0) {
      mon_log(MON_LOG_TRANSPORT, "getmsg ctl ret %x\n", static_cast<unsigned>(r));
      if (control[0] == ZTP_CTL_LEDS) fixup_leds();
      else mon_log(MON_LOG_GENERAL, "unknown packet type %x\n", static_cast<unsigned char>(control[0]));
    }
    if (data.len > 0 && data.len <= length) return data.len;
    // A length beyond the buffer is not believed.
    if (data.len > length) mon_log(MON_LOG_GENERAL, "rcv_packet: data.len %d beyond %d, dropped\n", data.len, length);
  }
}

void send_packet(uint8_t *packet) {
  uint16_t kind, len;
  memcpy(&kind, packet, sizeof kind);
  memcpy(&len, packet + 2, sizeof len);
  ztp_packet *z = reinterpret_cast<ztp_packet *>(packet);
  // A transport packet goes back only up to its chain: offset 24 sends 20 + 24 = 44 bytes.
  // Comparing before adding matters, as 0xFFFFFFF0 + 20 would wrap to 4.
  if (kind != 0)
    len = static_cast<uint16_t>(z->chain_offset < ZTP_PACKET_MAX - ZTP_CHAIN_BASE ? ZTP_CHAIN_BASE + z->chain_offset
                                                                                  : ZTP_PACKET_MAX);
  if (len > ZTP_PACKET_MAX) len = ZTP_PACKET_MAX;
  // Never more than came in: the rest of the buffer is an earlier packet's.
  if (packet == ztp.packet && len > ztp_packet_room(packet)) len = static_cast<uint16_t>(ztp_packet_room(packet));
  // Written after all the cuts, so that the length field matches the bytes sent.
  if (kind != 0) z->length = len;
  strbuf data{len, len, reinterpret_cast<char *>(packet)};
  mon_log(MON_LOG_TRANSPORT, "send_packet() about to call putmsg\n");
  mon_log(MON_LOG_TRANSPORT, "send_packet: packetLen=%x,data.len=%d\n", len, data.len);
  for (;;) {
    int r = putmsg(ztp.fd, nullptr, &data, 0);
    if (r >= 0) return;
    int err = errno;
    if (err == EINTR && ztp.retry) continue;
    transfer_failed("ztp putmsg ret %x\n", r, err);
  }
}

// Also records the reply address that copy_pkt_to_bridge uses later. On failure *request is left
// as it was.
int readPacket(const qpx_packet **request, const rm_packet *packet) {
  ztp.pac_t_adr = far_linear(packet->pac_t_adr);
  ztp.pac_f_adr = far_linear(packet->pac_f_adr);
  mon_log(MON_LOG_TRANSPORT, "readPacket: pac_t_adr=0x%x pac_f_adr=0x%x\n", ztp.pac_t_adr, ztp.pac_f_adr);
  const uint8_t *at = guest_view_at(ztp.pac_t_adr, QPX_HDR_SIZE);
  if (at == nullptr) {
    mon_log(MON_LOG_GENERAL, "readPacket: request at 0x%x outside guest memory\n", ztp.pac_t_adr);
    if (uint8_t *to = guest_view_at(ztp.pac_f_adr, QPX_HDR_SIZE)) {
      qpx_packet reply{};
      reply.select = QPX_SEL_BRIDGE;
      reply.xmitCode = QPX_XMIT_NEW;
      reply.res = RESP_INTERNAL_ERRORS;
      memcpy(to, &reply, sizeof reply);
    }
    return -1;
  }
  *request = reinterpret_cast<const qpx_packet *>(at);
  if (dbgEnable & MON_LOG_PACKETS) trace_packet(*request, TRACE_RECEIVED);
  return 0;
}

// Walks the chain in fixed order: request header, text if t_cnt is not 0, reply header, then an
// optional reply text. Each descriptor is checked before its length is used to find the next.
int get_ztp_request(const qpx_packet **request, ztp_packet *packet, uint32_t len) {
  ztp_note_packet(reinterpret_cast<const uint8_t *>(packet), len);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(packet) + ZTP_CHAIN_BASE;
  qpx_packet *buf = reinterpret_cast<qpx_packet *>(ztp_buffer);
  // The link part does not travel in the regions, so clearing makes it read as zero instead of
  // holding an earlier request's bytes.
  memset(ztp_buffer, 0, sizeof ztp_buffer);
  // Refuses a huge offset before it is added to base.
  bool ok = packet->chain_offset < ZTP_PACKET_MAX;
  const edds *hdr = ok ? checked_desc(base + packet->chain_offset) : nullptr;
  ok = hdr != nullptr &&
       vds_copy_buffer(ztp_buffer + QPX_LINK_SIZE, hdr, VDS_TO_BUFFER, QPX_WIRE_HDR) ==
           static_cast<int>(QPX_WIRE_HDR);
  const edds *text = nullptr;
  if (ok) {
    mon_log(MON_LOG_GENERAL, "Input packet, func=%x, text_cnt=%x\n", buf->req, buf->t_cnt);
    if (buf->t_cnt != 0) {
      text = checked_desc(after(hdr));
      ok = text != nullptr;
      // Reads and writes keep their data in the guest's regions; only the descriptor is noted, and
      // t_cnt is not held to the buffer's text size. Other text must fit and be copied in full.
      if (ok && !qpx_is_read_write(buf->req))
        ok = buf->t_cnt <= QPX_TEXT_MAX &&
             vds_copy_buffer(qpx_text(buf), text, VDS_TO_BUFFER, buf->t_cnt) == buf->t_cnt;
    }
  }
  const edds *reply_hdr = nullptr, *reply_text = nullptr;
  if (ok) {
    reply_hdr = checked_desc(after(text != nullptr ? text : hdr));
    ok = reply_hdr != nullptr;
  }
  // A packet that ends after the reply header simply has no reply text, but remaining bytes must
  // form a valid descriptor.
  if (ok && ztp_packet_room(after(reply_hdr)) > 0) {
    reply_text = checked_desc(after(reply_hdr));
    ok = reply_text != nullptr;
  }
  if (!ok) {
    mon_log(MON_LOG_GENERAL, "get_ztp_request: bad region chain\n");
    packet->event |= EV_FAILED;
    return -1;
  }
  // Published only when the whole chain has passed; until then the pointers stay null.
  ztp.req_hdr = hdr;
  ztp.req_text = text;
  ztp.reply_hdr = reply_hdr;
  ztp.reply_text = reply_text;
  if (dbgEnable & MON_LOG_PACKETS) trace_packet(buf, TRACE_RECEIVED);
  *request = buf;
  return 0;
}

uint32_t copy_pkt_to_bridge(qpx_packet *reply) {
  uint32_t len = static_cast<uint16_t>(QPX_HDR_SIZE + reply->t_cnt);
  // An oversized reply becomes a bare header with an error: 64 + 1025 bytes does not fit, so 64 go
  // out without text.
  if (len > QPX_PACKET_MAX) {
    reply->res = RESP_INTERNAL_ERRORS;
    reply->t_cnt = 0;
    len = QPX_HDR_SIZE;
  }
  if (dbgEnable & MON_LOG_PACKETS) trace_packet(reply, TRACE_TRANSMIT);
  if (ztp.kind != 0) {
    // Must precede the header copy below, which carries t_cnt to the guest. A read of 300 bytes
    // thus reports 300 in t_cnt, while no text is copied.
    if (qpx_is_read_write(reply->req)) reply->t_cnt = reply->b_cnt;
    else if (reply->t_cnt != 0 && ztp.reply_text != nullptr)
      vds_copy_buffer(qpx_text(reply), ztp.reply_text, VDS_FROM_BUFFER, reply->t_cnt);
    if (ztp.reply_hdr != nullptr)
      vds_copy_buffer(reinterpret_cast<uint8_t *>(reply) + QPX_LINK_SIZE, ztp.reply_hdr, VDS_FROM_BUFFER,
                      QPX_WIRE_HDR);
    return len;
  }
  mon_log(MON_LOG_TRANSPORT, "copy pkt to bridge from 0x%x to 0x%x (0x%x)\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(reply)), ztp.pac_f_adr, len);
  // The whole reply must fit in guest memory, or nothing is written; the length is answered either
  // way.
  uint8_t *to = guest_view_at(ztp.pac_f_adr, len);
  if (to == nullptr) mon_log(MON_LOG_GENERAL, "copy_pkt_to_bridge: reply address 0x%x outside guest memory\n",
                             ztp.pac_f_adr);
  else memcpy(to, reply, len);
  return len;
}

namespace {

// A real-mode request lies where the guest put it, perhaps unaligned: its
// fields are read through copies.
bool is_read_write(const qpx_packet *request) {
  uint8_t req;
  memcpy(&req, reinterpret_cast<const uint8_t *>(request) + offsetof(qpx_packet, req), sizeof req);
  return qpx_is_read_write(req);
}

// The region descriptor that a real-mode read or write names by the far
// pointer in its size field.
void *far_desc(const qpx_packet *request) {
  uint32_t far;
  memcpy(&far, reinterpret_cast<const uint8_t *>(request) + offsetof(qpx_packet, f_size), sizeof far);
  return guest_view_at(far_linear(far), sizeof(edds));
}

}  // namespace

// The result has two meanings: text bytes for ordinary requests, a region descriptor for reads and
// writes. It can be null, as when a far pointer leads outside guest memory.
void *req_data_addr(const qpx_packet *request) {
  if (!is_read_write(request)) return const_cast<uint8_t *>(qpx_text(request));
  if (ztp.kind != 0) return const_cast<edds *>(ztp.req_text);
  return far_desc(request);
}

// A real-mode read or write has one descriptor for both directions, so this matches req_data_addr;
// a transport packet has a separate one for the reply.
void *resp_data_addr(const qpx_packet *request) {
  if (!is_read_write(request)) return nullptr;
  if (ztp.kind != 0) return const_cast<edds *>(ztp.reply_text);
  return far_desc(request);
}
