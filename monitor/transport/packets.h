// Packet transport: the packet device that carries messages between the
// virtual machine and the monitor, the packet formats it carries, and the
// moves of redirector requests and replies between guest memory and the file
// server's packet buffer.
#pragma once

#include <cstdint>

#include "request/monitor_services.h"  // edds, copy_pkt_to_bridge, req_data_addr, resp_data_addr
#include "request/qpx_packet.h"

inline constexpr const char ZPIP_DEVICE[] = "/var/daxholm/vxldev/zpip";

// Requests of the packet device.
enum : unsigned long {
  ZPIP_INIT = 0x30,
  VIOC_GETMSG = 0x4d28,
  VIOC_PUTMSG = 0x4d29,
};
// getmsg's answer bit: more control data waits.
constexpr int ZTP_MORECTL = 0x1;

// The monitor's guest ports and interrupt line.
constexpr uint16_t ZPIP_MONITOR_PORT = 0x600;
constexpr uint8_t ZPIP_MONITOR_IRQ = 11;
// Largest data message, and the control message.
constexpr uint32_t ZTP_PACKET_MAX = 1024;
constexpr int ZTP_CTL_SIZE = 4;
constexpr uint8_t ZTP_CTL_LEDS = 2;

// One buffer of a message.
struct strbuf {
  int32_t maxlen;
  int32_t len;
  char *buf;
};
static_assert(sizeof(strbuf) == 12, "strbuf is three words");
// The argument of VIOC_GETMSG and VIOC_PUTMSG: data first, then control.
struct strmsg {
  strbuf data;
  strbuf ctl;
};
static_assert(sizeof(strmsg) == 24, "strmsg is two strbufs");

// Binds a process to the packet device (ZPIP_INIT).
struct zpipInitT {
  int32_t vm86pid;  // the session slot
  uint16_t ioBasePort;
  uint8_t irqNum;
  uint8_t reserved;
};
static_assert(sizeof(zpipInitT) == 8, "zpipInitT is 8 bytes");

// Real-mode packet: from the DOS redirector and the emulator. Far pointers are
// an offset word and a segment word.
struct rm_packet {
  uint16_t kind;         // 0
  uint16_t length;       // packet length in bytes
  uint32_t sender;       // 2
  uint8_t zero[12];
  int16_t switch_type;   // SWT_*
  int16_t err_type;      // exit: error type; server start: IRQ in the low byte
  int16_t exit_code;     // exit: exit code; server start: I/O base
  int16_t param3;        // server start: third parameter
  uint32_t pac_t_adr;    // file request: the request; server start: the server's path
  uint32_t pac_f_adr;    // file request: where the reply goes
  int32_t param1;        // server start: 32-bit parameters
  int32_t param2;
};
static_assert(sizeof(rm_packet) == 44, "rm_packet is 44 bytes");
// The switch part of a real-mode packet begins at its byte 20.
constexpr uint32_t RM_SWITCH_OFFSET = 20;

// Transport packet: from the protected-mode driver. Its region chain lies at
// 20 + chain_offset.
struct ztp_packet {
  uint16_t driver_id;    // DRV_*
  uint16_t length;       // packet length in bytes
  uint32_t event;        // EV_*; EV_FAILED set by the monitor on failure
  uint8_t unused[8];
  uint32_t chain_offset; // of the first region descriptor, from byte 20
  int16_t count;         // queries: entries asked for, then delivered
  int16_t irq;           // EV_ZPIP_SRV: server parameters at the real-mode offsets
  int16_t io_base;
  int16_t param3;
  uint8_t unused2[8];
  int32_t param1;
  int32_t param2;
};
static_assert(sizeof(ztp_packet) == 44, "ztp_packet header is 44 bytes");
constexpr uint32_t ZTP_CHAIN_BASE = 20;

enum : uint16_t { DRV_VXLFSD = 1, DRV_VPART = 2, DRV_FLOP = 3, DRV_CD = 4 };
enum : uint32_t {
  EV_QUERY_DRVS = 1,
  EV_STD_PACKET = 2,
  EV_ZPIP_SRV = 4,
  EV_QUERY_PRINTERS = 8,
  EV_FAILED = 0x8000,
};

// Linear address of a real-mode far pointer (offset word, segment word).
uint32_t far_linear(uint32_t far);
// Bytes of a region descriptor with its used regions.
uint32_t edds_length(const edds *ed);

// How the transport reaches the packet device: open(2) and ioctl(2), or a
// test's fake.
struct ZtpDeviceOps {
  int (*open)(const char *path, int flags);
  int (*ioctl)(int fd, unsigned long request, void *arg);
};
extern ZtpDeviceOps ztp_device;

// The state of the packet being served.
struct ZtpState {
  int fd = -1;                // the packet device
  uint16_t kind = 0;          // first word of the packet: 0 real-mode
  uint32_t pac_t_adr = 0;     // real-mode request and reply, linear
  uint32_t pac_f_adr = 0;
  const edds *req_hdr = nullptr;   // transport request's descriptors
  const edds *req_text = nullptr;
  const edds *reply_hdr = nullptr;
  const edds *reply_text = nullptr;
  const uint8_t *packet = nullptr;  // the received packet and its end
  const uint8_t *packet_end = nullptr;
  bool retry = true;          // repeat interrupted calls; off once the exit path runs
};
extern ZtpState ztp;
// The file server's packet buffer: transport requests are copied into it.
extern uint8_t ztp_buffer[QPX_PACKET_MAX];

// Bytes of the packet being served from p to its end; 0 when p lies outside it.
uint32_t ztp_packet_room(const void *p);
// Notes the packet being served: its first word and its bytes (len received,
// cut to its own length field).
void ztp_note_packet(const uint8_t *packet, uint32_t len);

// Opens and binds the packet device for the session slot; fatal on failure.
void ztp_init(int slot);
// Waits for the next data message into buffer (at most length bytes) and
// answers its length; control messages are handled on the way. Fatal on a
// failure other than an interrupted call.
int rcv_packet(uint8_t *buffer, int length);
// Puts the packet back to the guest; fatal on failure.
void send_packet(uint8_t *packet);
int putmsg(int fd, strbuf *ctl, strbuf *data, int flags);
int getmsg(int fd, strbuf *ctl, strbuf *data, int *flags);

// A real-mode file request: its request in guest memory in *request (where
// the guest put it, not necessarily aligned: read it through copies); 0, or -1
// when the request's header does not lie in guest memory (an error reply has
// then gone to the reply address, if that lies in guest memory).
int readPacket(const qpx_packet **request, const rm_packet *packet);
// A transport file request (packet of received length len): copied into
// ztp_buffer, its reply descriptors noted; 0 and the buffer in *request, or -1
// when its region chain does not lie inside the packet or its descriptors
// outside guest memory (the event then carries EV_FAILED).
int get_ztp_request(const qpx_packet **request, ztp_packet *packet, uint32_t len);
