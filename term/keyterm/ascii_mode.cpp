// read_ascii_kb: the main loop of the escape-sequence mode.
#include <cerrno>
#include <cstdio>

#include "esc_keyboard.h"
#include "keyterm_state.h"
#include "node_writer.h"
#include "printmsg.h"
#include "terminal_input.h"

namespace {

constexpr int kReadSize = 30;

}  // namespace

void read_ascii_kb() {
  init_esc_table();
  kt_log(KT_LOG_ANY, "read_ascii_kb\n");
  kt_log(KT_LOG_ANY, "start main loop\n");
  uint8_t buffer[kReadSize];
  for (;;) {
    int n = kt_read_terminal(buffer, kReadSize);
    if (n < 0) {
      printmsg("READ_ERR", 0, stderr, "%d", errno);
      fatal_exit();
    }
    // A sequence may be split between two reads: esc_kb keeps the collected bytes, and while its
    // count is above 0 the next byte goes to match_escape even if it could not start a sequence.
    for (int i = 0; i < n; ++i) {
      uint8_t byte = buffer[i];
      kt_log(KT_LOG_BYTES, "(%x)", byte);
      if (esc_kb.count > 0 || can_start_escape(byte)) match_escape(byte);
      else send_char(byte);
    }
    // Flushed once per read, after its last byte.
    flush_queue();
  }
}
