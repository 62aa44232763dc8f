// The keyboard's hot keys: an escape key pressed with its shift state opens a
// sequence whose ctrl letter signals the session's server; Ctrl+Alt+Del goes
// to the server; the session-switch key signals the process that asked for
// it. What is not consumed is passed on to the guest's queue.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// Shift state bits.
enum : u32 {
  KSH_LSHIFT = 0x1,
  KSH_RSHIFT = 0x2,
  KSH_LCTRL = 0x4,
  KSH_RCTRL = 0x8,
  KSH_LALT = 0x10,
  KSH_RALT = 0x20,
  KSH_E0_LSHIFT = 0x40,  // 0xe0 0x2a
  KSH_E0_RSHIFT = 0x80,  // 0xe0 0x36
  KSH_CTRL = KSH_LCTRL | KSH_RCTRL,
  KSH_ALT = KSH_LALT | KSH_RALT,
  KSH_E0_KEY = 0x100,  // in a folded state: the key came with 0xe0
};

struct kbd_hotkeys {
  u32 shifts;  // KSH_* held now
  u32 word;    // the keyboard block's word at offset 8
  u32 esc_shift[2];
  u8 esc[2];  // escape keys (scan codes, 0 none)
  u8 in_sequence;
  u8 held;           // the escape key that opened the sequence
  u8 held_released;  // its break came and was consumed
  u8 prefix_e0;      // a 0xe0 waits for its key
  u8 switch_on;      // the session-switch key is enabled
  u8 switch_key;
  u32 switch_shift;  // folded, KSH_E0_KEY for an 0xe0 key
  s32 switch_pid;    // the process the switch key signals
};
static_assert(sizeof(kbd_hotkeys) == 32, "hot-key state");

// Signals as the server and the switch-key process take them.
enum : int {
  KSIG_SWITCH = 16,
  KSIG_REDRAW = 16,
  KSIG_FLIP = 8,
  KSIG_SHELL = 6,
  KSIG_END = 15,
  KSIG_SUSPEND = 20,
};

// What one byte from the host came to: bytes for the guest's queue, and a
// signal to send once the keyboard lock is dropped.
struct kbd_passed {
  u8 bytes[20];
  u32 count;
  int signal;  // 0 none
  s32 pid;     // 0: the session's server
};

struct vkbd;
// The byte through the hot keys: true when it was consumed (nothing passed
// on for it). The keyboard lock is held.
bool _V_vkbd_sep(vkbd* k, u8 byte, kbd_passed* out);
// The break codes of the shift keys in the state, in a fixed order.
void _V_vkbd_break_shifts(kbd_passed* out, u32 shifts);
// Sends the signal to the session's server process (pid 0), or to pid.
void _V_vkbd_server_signal(vm86* vm86p, int signal, s32 pid);
