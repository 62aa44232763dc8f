/*
 * Gathers scan codes in one static queue and writes them to the keyboard node. queue_scancodes
 * feeds write_out, which goes through write_node; when the node refuses bytes the rest is
 * discarded, and lost break codes set release_pending. The next write_out then first sends breaks
 * for the modifiers that held_modifiers does not report. Errors other than a refusal or an
 * interruption end the process.
 */
#include "node_writer.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "keyterm_state.h"
#include "termsetup.h"
#include "vxllog.h"

namespace {

uint8_t queue[KT_QUEUE_SIZE];
int queued = 0;
bool release_pending = false;
uint32_t no_modifiers() { return 0; }
uint32_t (*held_modifiers)() = no_modifiers;

struct modifierBreak {
  uint32_t bit;
  uint8_t codes[2];
  int length;
};
constexpr modifierBreak kBreaks[] = {
    {SCAN_LSHIFT, {0xAA}, 1},      {SCAN_RSHIFT, {0xB6}, 1}, {SCAN_CTRL, {0x9D}, 1},
    {SCAN_RCTRL, {0xE0, 0x9D}, 2}, {SCAN_ALT, {0xB8}, 1},    {SCAN_RALT, {0xE0, 0xB8}, 2},
};

bool is_modifier_break(uint8_t byte) {
  switch (byte) {
    case 0xAA:
    case 0xB6:
    case 0x9D:
    case 0xB8: return true;
  }
  return false;
}

// A drop that may have cut a release off leaves that modifier held in the guest.
void note_drop(const uint8_t *rest, int count) {
  kt_log(KT_LOG_ANY, "write fail\n");
  kt_log(KT_LOG_ANY, "dropped %d bytes\n", count);
  for (int i = 0; i < count; ++i)
    if (is_modifier_break(rest[i])) release_pending = true;
}

// Writes until the node has taken every byte; false when it dropped the rest.
bool write_node(const uint8_t *bytes, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = write(kt.kbd_fd, bytes + done, size_t(count - done));
    if (n > 0) {
      done += int(n);
      continue;
    }
    // A return of 0 does not set errno, so an old value must not be read here.
    int err = n == 0 ? 0 : errno;
    kt_log(KT_LOG_ANY, "ret %d errno=%d\n", int(n), err);
    if (err == EINTR) {
      kt_log(KT_LOG_ANY, "EINTR retry.");
      continue;
    }
    if (n == 0 || err == EIO) {
      note_drop(bytes + done, count - done);
      return false;
    }
    kt_log(KT_LOG_ANY, "Fatal write error\n");
    close(kt.kbd_fd);
    fatal_exit();
  }
  return true;
}

void release_dropped_modifiers() {
  // Enough for all six entries, which need 8 bytes together.
  uint8_t codes[12];
  int n = 0;
  uint32_t held = held_modifiers();
  for (const modifierBreak &b : kBreaks) {
    if (held & b.bit) continue;
    std::memcpy(codes + n, b.codes, size_t(b.length));
    n += b.length;
  }
  // Cleared before the write, so that a drop of these very codes can set it again.
  release_pending = false;
  kt_log(KT_LOG_ANY, "release after a drop\n");
  write_node(codes, n);
}

void write_out() {
  kt_log(KT_LOG_BYTES, "flush%d\n", queued);
  if (queued == 0) return;
  if (release_pending) release_dropped_modifiers();
  write_node(queue, queued);
  // Emptied even after a drop: refused bytes are not tried again.
  queued = 0;
}

}  // namespace

void queue_scancodes(const uint8_t *bytes, int count, bool flush) {
  for (int i = 0; i < count; ++i) kt_log(KT_LOG_BYTES, "%x%c", bytes[i], i + 1 < count ? ',' : ';');
  while (count > 0) {
    int piece = count < KT_QUEUE_SIZE ? count : KT_QUEUE_SIZE;
    if (queued + piece > KT_QUEUE_SIZE) write_out();
    std::memcpy(queue + queued, bytes, size_t(piece));
    queued += piece;
    bytes += piece;
    count -= piece;
    if (flush || queued == KT_QUEUE_SIZE) write_out();
  }
  // Reached with bytes still queued only when count was 0, as in flush_queue.
  if (flush && queued > 0) write_out();
}

void set_held_modifiers(uint32_t (*held)()) { held_modifiers = held ? held : no_modifiers; }

void fatal_exit() {
  kt_log(KT_LOG_ANY, "fatal_exit\n");
  log_flush();
  // Targets of 0 and 1 are left out: kill with 0 would signal keyterm's own process group.
  if (kt.parent > 1) kill(kt.parent, SIGTERM);
  exit(0);
}
