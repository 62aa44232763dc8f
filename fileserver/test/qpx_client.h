// A client of the redirector protocol for tests: places request packets, their
// region descriptors and data in guest memory as the guest's redirector does,
// has the stand-in monitor serve them and reads the reply back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request/monitor_services.h"
#include "request/qpx_packet.h"

// Guest addresses the client uses.
constexpr uint32_t CLIENT_REQ_ADDR = 0x80000;
constexpr uint32_t CLIENT_REPLY_ADDR = 0x82000;
constexpr uint32_t CLIENT_DESC_ADDR = 0x84000;  // region descriptor of reads and writes
constexpr uint32_t CLIENT_DATA_ADDR = 0x85000;  // its one data region
// Byte the client fills the reply area with before each request.
constexpr uint8_t CLIENT_REPLY_FILL = 0xEE;

struct client_request {
  uint8_t xmit = QPX_XMIT_NEW;
  uint8_t req = 0;
  uint8_t seq = 0;
  uint16_t fdsc = 0, b_cnt = 0, mode = 0, date = 0, time = 0, pid = 0, inode = 0;
  uint32_t f_size = 0, offset = 0, pattern = 0;
  uint8_t attr = 0, drvNum = 0;
  uint16_t versNum = 0;
  std::string text;   // placed in the text part
  int t_cnt = -1;     // text count to send; -1: the text's length
};

struct client_reply {
  bool delivered = false;   // copy_pkt_to_bridge wrote a reply
  qpx_packet hdr{};
  std::vector<uint8_t> text;  // t_cnt bytes of the reply's text
};

// Sends one request (at CLIENT_REQ_ADDR unless at is given) and reads the reply.
client_reply client_call(const client_request &r, uint32_t at = CLIENT_REQ_ADDR);

// Points a read or write request at a one-region descriptor at CLIENT_DESC_ADDR
// whose region is region_size bytes at paddr.
void client_set_data_region(client_request *r, uint32_t paddr, uint32_t region_size);
