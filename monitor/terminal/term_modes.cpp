/*
 * Puts the terminal into the raw state a session needs and takes it back afterwards, driven by
 * terminfo capabilities. init_tty derives its settings from the saved attributes and records in
 * term_modes what it did, and restore_tty reads that record to undo it. Capability strings pass
 * through send and tty_putc into one small buffer, so a tty_flush is needed wherever they must
 * reach the terminal before the next step.
 */
#include "term_modes.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/mon_state.h"
#include "tty_attrs.h"
#include "vxllog.h"

TermModes term_modes;

namespace {
constexpr int kBufSize = 50;
constexpr int kDrainMax = 1000;
constexpr uint8_t kDC1 = 0x11, kDC3 = 0x13;
uint8_t out_buf[kBufSize];
int out_count = 0;

// A string capability, null when the terminal lacks it.
const char *cap(const char *name) {
  // tigetstr answers -1 for a name that is no string capability and null for an absent one. Both
  // become null here, and send ignores null.
  char *s = tigetstr(const_cast<char *>(name));
  return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

void send(const char *s, int affected = 1) {
  if (s) tputs(s, affected, tty_putc);
}

int screen_lines() {
  int n = tigetnum(const_cast<char *>("lines"));
  return n > 0 ? n : 24;
}

bool scancode_caps() { return cap("smsc") && cap("rmsc"); }

bool pc_charset_caps() {
  const char *dispc = cap("dispc");
  return dispc && dispc[0] == '%' && cap("smpch") && cap("rmpch");
}
}  // namespace

int tty_putc(int c) {
  out_buf[out_count++] = uint8_t(c);
  // Flushing at 50 bytes keeps the next index within the buffer.
  if (out_count > kBufSize - 1) tty_flush();
  return c;
}

void tty_flush() {
  if (out_count > 0 && write(1, out_buf, size_t(out_count)) < 0) debug_printf("tty_flush: write errno %d\n", errno);
  // The count is reset even after a failed write, so those bytes are dropped and the buffer cannot
  // overrun.
  out_count = 0;
}

const char *ascii_or_scancode() {
  TermModes &t = term_modes;
  const char *u0 = cap("u0");
  const char *xon = cap("xonc"), *xoff = cap("xoffc");
  // A pair in u0 takes precedence over xonc and xoffc. An ordinary DC1/DC3 pair from the latter is
  // not recorded, as it needs no special handling.
  if (u0 && strlen(u0) >= 2) {
    t.ss_start = uint8_t(u0[0]);
    t.ss_stop = uint8_t(u0[1]);
  } else if (xon && xoff && *xon && *xoff && !(uint8_t(*xon) == kDC1 && uint8_t(*xoff) == kDC3)) {
    t.ss_start = uint8_t(*xon);
    t.ss_stop = uint8_t(*xoff);
  }
  debug_printf("ss_start=%x ss_stop=%x", t.ss_start, t.ss_stop);
  if (scancode_caps()) {
    debug_printf("switchable scancode\n");
    return "k";
  }
  return "a";
}

int termSetSS(int fd, uint8_t start, uint8_t stop) {
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    debug_printf("termSetSS: tcgetattr failed\n");
    return -1;
  }
  t.c_cc[VSTART] = start;
  t.c_cc[VSTOP] = stop;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    debug_printf("setupserial: tcsetattr failed\n");
    return -1;
  }
  return 0;
}

int init_tty() {
  TermModes &t = term_modes;
  // Set before anything can fail, so that restore_tty also undoes a half-finished change.
  t.modes_set = true;
  termio tio = tty_attrs.saved;
  bool ss = t.ss_start || t.ss_stop;
  // Start and stop need the termios call, because on Linux the shorter character array of termio
  // does not reach them. On failure both are cleared, and restore_tty then leaves them alone as
  // well.
  if (ss && termSetSS(tty_attrs.fd, t.ss_start, t.ss_stop) != 0) {
    debug_printf("init_tty: start/stop characters given up\n");
    t.ss_start = t.ss_stop = 0;
    ss = false;
  }
  if (t.kbd_mode != 'a') {
    tio.c_cflag = uint16_t((tio.c_cflag & ~(CSIZE | PARENB)) | CS8);
    tio.c_iflag &= uint16_t(~(IGNPAR | ISTRIP));
  }
  if (scancode_caps()) {
    send(cap("smsc"));
    tty_flush();
  }
  if (ss) {
    send(cap("u1"));
    tty_flush();
    // With a special pair the driver must do the flow control. Otherwise, outside mode 'a', it is
    // off, so that Ctrl-S and Ctrl-Q arrive as input.
    tio.c_iflag |= IXON;
  } else if (t.kbd_mode != 'a') {
    tio.c_iflag &= uint16_t(~IXON);
  }
  tio.c_oflag &= uint16_t(~OPOST);
  // On Linux the low eight bits hold the signal, line-editing and echo flags. NOFLSH is among them
  // and is put back from the saved value.
  tio.c_lflag = uint16_t((tio.c_lflag & ~0xFF) | (tio.c_lflag & NOFLSH));
  tio.c_iflag &= uint16_t(~(INPCK | INLCR | IGNCR | ICRNL | IUCLC | IXANY | IXOFF));
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  int rc;
  // TCSETAF waits for pending output and discards unread input; a signal may interrupt the wait,
  // hence the repeat.
  do rc = ioctl(tty_attrs.fd, TCSETAF, &tio);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    debug_printf("fail err=%d\n", errno);
    return 1;
  }
  if (t.console) return 0;
  if (pc_charset_caps()) {
    t.pc_capable = true;
    if (t.pc_wanted) send(cap("smpch"));
  }
  // The keypad then sends the key sequences the description lists, which
  // are those keyterm recognises.
  send(cap("smkx"));
  send(cap("rmam"));
  send(cap("smcup"));
  send(cap("clear"), screen_lines());
  send(cap("sgr0"));
  tty_flush();
  return 0;
}

void restore_tty() {
  TermModes &t = term_modes;
  if (!t.modes_set && t.kbd_mode != 'S') {
    restore_tty_attrs();
    return;
  }
  // Cleared first, so a second call normally takes the short way above.
  t.modes_set = false;
  if (!t.console) {
    // The scrolling region becomes the whole screen again, rows 0 to 23 with 24 lines. The cursor
    // then goes to the last row, which is cleared for the output that follows.
    if (const char *csr = cap("csr")) send(tparm(csr, 0, screen_lines() - 1));
    if (const char *cup = cap("cup")) send(tparm(cup, screen_lines() - 1, 0));
    send(cap("el"));
    send(cap("rmcup"));
    send(cap("smam"));
    send(cap("sgr0"));
    send(cap("cnorm"));
    send(cap("rmkx"));
    if (t.pc_capable && t.pc_wanted) send(cap("rmpch"));
    tty_flush();
  }
  if (t.ss_start || t.ss_stop) {
    send(cap("u2"));
    tty_flush();
    termSetSS(tty_attrs.fd, kDC1, kDC3);
  }
  if (scancode_caps()) send(cap("rmsc"));
  const termio &saved = tty_attrs.saved;
  const char *u3 = cap("u3");
  if (t.kbd_mode == 'k' && !(saved.c_cflag & 0x30) && u3) {
    int stop_bits = (saved.c_cflag & CSTOPB) ? 2 : 1;
    // Parity is passed as 0 for none, 1 for odd and 2 for even.
    int parity = !(saved.c_cflag & PARENB) ? 0 : (saved.c_cflag & PARODD) ? 1 : 2;
    send(tparm(u3, 0, 7, stop_bits, parity, saved.c_cflag & 0x100F, 1));
  }
  tty_flush();
  restore_tty_attrs();
  int flags = fcntl(tty_attrs.fd, F_GETFL);
  // Without O_NONBLOCK the last read would wait for a key. The loop discards at most 1000 leftover
  // bytes, and then the former flags return, since they belong to the open file and not to this
  // process alone.
  fcntl(tty_attrs.fd, F_SETFL, flags | O_NONBLOCK);
  char c;
  for (int i = 0; i < kDrainMax && read(tty_attrs.fd, &c, 1) == 1; ++i) {
  }
  fcntl(tty_attrs.fd, F_SETFL, flags);
}

void set_pc_charset(bool on) {
  TermModes &t = term_modes;
  if (!t.pc_capable) {
    debug_printf("Error: cannot set_pc_charset");
    return;
  }
  debug_printf(on ? "Got CRT smpch command." : "Got CRT rmpch command.");
  send(cap(on ? "smpch" : "rmpch"));
  tty_flush();
  // restore_tty sends rmpch only while this is set, so it has to follow each switch.
  t.pc_wanted = on;
}
