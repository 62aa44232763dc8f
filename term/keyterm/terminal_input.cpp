/*
 * Reads descriptor 0 only after kt_wait_input reports it ready, so signal requests are handled
 * first; zero is never returned, since end of input loops back.
 */
#include "terminal_input.h"

#include <unistd.h>

#include <cerrno>

#include "keyterm_state.h"
#include "node_writer.h"
#include "signals.h"

namespace {

constexpr int kTerminalFd = 0;

}  // namespace

int kt_read_terminal(uint8_t *buffer, int size) {
  for (;;) {
    kt_wait_input(kTerminalFd);
    ssize_t n = read(kTerminalFd, buffer, size_t(size));
    if (n > 0) return int(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    kt_log(KT_LOG_ANY, "end of input\n");
    flush_queue();
    kt_wait_signal();
  }
}
