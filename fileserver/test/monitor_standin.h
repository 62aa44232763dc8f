// STAND-IN for the session monitor, for the file server's tests only: guest
// memory as a mapped file, the real-mode packet transport, the connection
// record, the drive table with its current directory, the generated
// AUTOEXEC.BAT and the exit hooks. It is the smallest part of the monitor
// that lets a client talk the protocol to the file server.
#pragma once

#include <cstdint>
#include <vector>

#include "request/qpx_conn.h"

// Maps size bytes of guest memory from a fresh file and makes the connection
// record as the server loop does; false on failure.
bool standin_start(uint32_t guest_size);
void standin_stop();

uint8_t *standin_guest();
uint32_t standin_guest_size();
qpx_conn *standin_conn();

// Serves one real-mode file request whose packet lies at the linear address
// req_addr and whose reply goes to reply_addr, as the server loop does.
void standin_serve(uint32_t req_addr, uint32_t reply_addr);
// Replies delivered by copy_pkt_to_bridge since the start.
unsigned standin_replies_delivered();
// Drive that the last request made current.
int standin_current_drive();

// Drive table: drive 1-26 with its host root and option bits (0x08 case
// mapping; 0x30 name mapping: 0x10 old style, 0x20 Win9x, else standard).
// Its current directory starts at the root.
constexpr int STANDIN_DRIVE_CASE_MAPPING = 0x08;
constexpr int STANDIN_DRIVE_MAP_OLDSTYLE = 0x10;
constexpr int STANDIN_DRIVE_MAP_WIN95 = 0x20;
constexpr int STANDIN_DRIVE_MAP_STANDARD = 0x30;
void standin_set_drive(int drive, const char *root, int options);

// Text of the generated AUTOEXEC.BAT and the descriptor fake_open hands out.
extern const char STANDIN_FAKE_TEXT[];
constexpr int STANDIN_FAKE_DESC = 20;

// Children that childExit was told about: {pid, status}.
struct standin_child {
  int pid;
  int status;
};
const std::vector<standin_child> &standin_child_exits();
