// The session server loop: releases the virtual machine and serves one guest
// packet after another until the session ends.
#pragma once

#include <cstdint>

#include "request/qpx_conn.h"

// Real-mode switch types.
enum : int16_t {
  SWT_FSREQ = 0,
  SWT_EXIT = 1,
  SWT_TRYBOOT = 2,
  SWT_PART = 4,
  SWT_ZPIP = 6,
  SWT_VFLOP = 7,
  SWT_COMM = 8,
};

struct ServerState {
  uint32_t requests = 0;     // file requests since the last log flush
  qpx_conn conn{};           // the file server's connection record
  uint16_t saved_bridge_ver_flags = 0;
  bool bridge_flags_saved = false;
};
extern ServerState server;

// DOS byte of the guest communication area: bit 0x40 the file-system driver
// is connected.
constexpr uint32_t QPXFSD_BYTE = 0x4EA;
constexpr uint8_t QPXFSD_RUNNING = 0x40;
// The log is flushed after this many file requests.
constexpr uint32_t REQUESTS_PER_FLUSH = 100;

[[noreturn]] void sovan_server();
void init_server_state();
// The message for a failed DOS-side start, or the end of the session.
void dossidemsg(int code);
// One turn of the loop: the next packet received, served and put back.
void serve_next_packet();
// Serves one received packet in place (len bytes received); the reply is the
// same buffer, for send_packet.
void serve_packet(uint8_t *packet, uint32_t len);
