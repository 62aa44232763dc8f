// The packet device "zpip": its requests from host processes and its guest
// ports (see platform/host/README.md, "The packet device").
#pragma once

#include <cstdint>

namespace hkproto {

enum : uint32_t {
  ZPIP_INIT = 0x30,       // zpipInitT: bind the caller to a session's guest ports
  VIOC_GETMSG = 0x4d28,   // strmsg: the next message from the guest (blocking)
  VIOC_PUTMSG = 0x4d29,   // strmsg: a message for the guest
};

struct zpipInitT {
  int32_t vm86pid;      // the session slot
  uint16_t ioBasePort;  // first of the eight guest ports
  uint8_t irqNum;       // raised while a reply waits for the guest
  uint8_t reserved;
};
static_assert(sizeof(zpipInitT) == 8, "zpip binding");

struct strbuf {
  int32_t maxlen;  // room in buf (getmsg); below 1: the part is not wanted
  int32_t len;     // bytes in buf; -1: no such part
  uint32_t buf;    // address in the caller
};
static_assert(sizeof(strbuf) == 12, "message part");

// The ioctl argument: data first, then control.
struct strmsg {
  strbuf data;
  strbuf ctl;
};
static_assert(sizeof(strmsg) == 24, "message");

// VIOC_GETMSG's result bits: the part did not fit, its rest comes next.
enum : int { kMoreCtl = 0x1, kMoreData = 0x2 };

constexpr uint32_t kZpipMaxPacket = 1024;
constexpr uint32_t kZpipCtlBytes = 4;

// Guest ports, from the bound base.
enum : uint16_t {
  kZpipData = 0,     // out: bytes of the packet being written; in: bytes of the reply
  kZpipSend = 1,     // out: the packet written goes to the host
  kZpipSize = 2,     // out: start a packet of this length; in: bytes left of the reply
  kZpipReceive = 3,  // in: wait for a reply, its length (0: interrupted); out: drop the reply
  kZpipStatus = 4,   // in: kZpipStatus* bits
  kZpipPeek = 6,     // in: the next reply byte, left in place
  kZpipPorts = 8,
};
enum : uint8_t {
  kZpipReplyWaits = 0x01,
  kZpipBound = 0x02,     // a host process reads the packets
  kZpipPending = 0x04,   // packets sent and not yet read by it
  kZpipRefused = 0x80,   // the last packet was refused (cleared by the next start)
};

}  // namespace hkproto
