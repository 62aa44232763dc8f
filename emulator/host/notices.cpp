/*
 * Reports a restart or the end of the session through the packet ports. Both entry points go
 * through send, which writes out statistics and the log first because it never returns, then gives
 * the device the length, the bytes and the send command in that order and reads the status. A
 * refusal exits with code 2.
 */
#include "notices.h"

#include "host_layer.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "services/statistics.h"
#include "startup/em_exit.h"

namespace {

constexpr uint32_t kSender = 2;

// The rm_packet of the notice: the header words, the switch type at 20, and
// for SWT_EXIT the error type and exit code (both 0); zeros elsewhere.
void build(uint8_t* packet, uint16_t length, uint16_t type) {
  for (uint16_t i = 0; i < length; ++i) packet[i] = 0;
  // Words are stored low byte first: length 32 becomes 0x20, 0x00.
  packet[2] = uint8_t(length);
  packet[3] = uint8_t(length >> 8);
  packet[4] = uint8_t(kSender);
  packet[20] = uint8_t(type);
  packet[21] = uint8_t(type >> 8);
}

[[noreturn]] void send(const char* banner, uint16_t type, uint16_t length) {
  if (kTraceBuild) emLog("%s", banner);
  wnDumpStats();
  HltDumpBuckets();
  emLogFlush();
  uint8_t packet[EM_NOTICE_EXIT_BYTES];
  build(packet, length, type);
  outb(EM_PACKET_SIZE, uint8_t(length));
  for (uint16_t i = 0; i < length; ++i) outb(EM_PACKET_DATA, packet[i]);
  outb(EM_PACKET_SEND, 0);
  uint8_t status = inb(EM_PACKET_STATUS);
  if (status & EM_PACKET_REFUSED) {
    emLog("emSendServer: the packet device refused the notice (switch type %d, status %x)\n", type, status);
    emExit(2);
  }
  // pause returns after a handled signal, so the loop goes back to waiting.
  for (;;) emrt::pause();
}

}  // namespace

void emSendServerTryBoot() {
  send("\n=======>  emSendServerTryBoot called\n\n", SWT_TRYBOOT, EM_NOTICE_TRYBOOT_BYTES);
}

void emSendServerQuit() { send("\n=======>  emSendServerQuit called\n\n", SWT_EXIT, EM_NOTICE_EXIT_BYTES); }
