// The hot keys on the way from the host's keyboard to the guest's queue.
#include <hk/kernel.h>

#include "kbd_ctrl.h"
#include "kbd_hotkeys.h"
#include "vdsp_node.h"

namespace {

constexpr u8 kBreak = 0x80, kE0 = 0xe0, kDel = 0x53;
constexpr u32 VM86F_ENHANCED = 0x10;  // the guest runs the enhanced-mode system: Ctrl+Alt+Del is its own

// The shift bit a scan code (without its break bit) stands for, 0 for other keys.
u32 shift_bit(u8 code, bool e0) {
  switch (code) {
    case 0x1d: return e0 ? KSH_RCTRL : KSH_LCTRL;
    case 0x2a: return e0 ? KSH_E0_LSHIFT : KSH_LSHIFT;
    case 0x36: return e0 ? KSH_E0_RSHIFT : KSH_RSHIFT;
    case 0x38: return e0 ? KSH_RALT : KSH_LALT;
  }
  return 0;
}

// Right-hand shift, ctrl and alt as their left-hand keys, with the 0xe0 mark.
u32 folded(u32 shifts, bool e0) {
  u32 left = KSH_LSHIFT | KSH_LCTRL | KSH_LALT, right = KSH_RSHIFT | KSH_RCTRL | KSH_RALT;
  return (shifts & left) | ((shifts & right) >> 1) | (e0 ? u32(KSH_E0_KEY) : 0u);
}

void put(kbd_passed* out, u8 b) {
  if (out->count < sizeof out->bytes) out->bytes[out->count++] = b;
}

void pass(kbd_passed* out, u8 byte, bool e0) {
  if (e0) put(out, kE0);
  put(out, byte);
}

void release_shifts(kbd_hotkeys* h, kbd_passed* out) {
  _V_vkbd_break_shifts(out, h->shifts);
  h->shifts = 0;
}

void end_sequence(kbd_hotkeys* h) {
  h->in_sequence = 0;
  h->held = 0;
  h->held_released = 0;
}

// The ctrl letters of a sequence: the server's signal; release the shifts.
struct hot_letter {
  u8 code;
  int signal;
  bool release;
};
constexpr hot_letter kLetters[] = {
    {0x13, KSIG_REDRAW, false}, {0x16, KSIG_FLIP, false}, {0x21, KSIG_SHELL, true},
    {0x25, KSIG_END, false},    {0x2c, KSIG_SUSPEND, true},
};

// Inside a sequence; true when consumed.
bool in_sequence(vkbd* k, u8 byte, bool e0, kbd_passed* out) {
  kbd_hotkeys* h = &k->hot;
  u8 code = byte & u8(~kBreak);
  bool make = !(byte & kBreak);
  if (code == h->held) {
    if (!make) {
      h->held_released = 1;
      return true;
    }
    end_sequence(h);
    pass(out, byte, e0);
    return false;
  }
  if (!make) {
    pass(out, byte, e0);
    return false;
  }
  if (h->shifts & KSH_CTRL)
    for (const hot_letter& l : kLetters) {
      if (l.code != code) continue;
      out->signal = l.signal;
      if (l.release) release_shifts(h, out);
      end_sequence(h);
      return true;
    }
  // Not a hot key: the escape key goes to the guest as it was typed, then this one.
  put(out, h->held);
  if (h->held_released) put(out, u8(h->held | kBreak));
  end_sequence(h);
  pass(out, byte, e0);
  return false;
}

}  // namespace

bool _V_vkbd_sep(vkbd* k, u8 byte, kbd_passed* out) {
  kbd_hotkeys* h = &k->hot;
  if (byte == kE0) {
    h->prefix_e0 = 1;
    return true;
  }
  bool e0 = h->prefix_e0;
  h->prefix_e0 = 0;
  u8 code = byte & u8(~kBreak);
  bool make = !(byte & kBreak);
  if (u32 bit = shift_bit(code, e0)) h->shifts = make ? (h->shifts | bit) : (h->shifts & ~bit);
  if (h->switch_on && make && code == h->switch_key && folded(h->shifts, e0) == h->switch_shift) {
    release_shifts(h, out);
    out->signal = KSIG_SWITCH;
    out->pid = h->switch_pid;
    return true;
  }
  if (h->in_sequence) return in_sequence(k, byte, e0, out);
  for (int i = 0; i < 2; ++i) {
    if (!make || !h->esc[i] || code != h->esc[i] || h->shifts != h->esc_shift[i]) continue;
    h->in_sequence = 1;
    h->held = code;
    h->held_released = 0;
    return true;
  }
  if (make && code == kDel && (h->shifts & KSH_CTRL) && (h->shifts & KSH_ALT) &&
      !(k->session->vm86_flags & VM86F_ENHANCED)) {
    out->signal = KSIG_END;
    return true;
  }
  pass(out, byte, e0);
  return false;
}

void _V_vkbd_break_shifts(kbd_passed* out, u32 shifts) {
  static const struct {
    u32 bit;
    u8 code;
    bool e0;
  } kBreaks[] = {
      {KSH_LSHIFT, 0xaa, false}, {KSH_E0_LSHIFT, 0xaa, true}, {KSH_RSHIFT, 0xb6, false},
      {KSH_E0_RSHIFT, 0xb6, true}, {KSH_LCTRL, 0x9d, false},  {KSH_RCTRL, 0x9d, true},
      {KSH_LALT, 0xb8, false},   {KSH_RALT, 0xb8, true},
  };
  for (const auto& b : kBreaks)
    if (shifts & b.bit) pass(out, b.code, b.e0);
}

void _V_vkbd_server_signal(vm86* p, int signal, s32 pid) {
  s32 to = pid ? pid : s32(p->v_svrpid);
  if (to > 0) kill_proc(to, signal, 1);
}
