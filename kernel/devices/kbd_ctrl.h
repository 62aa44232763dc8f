// The keyboard controller at ports 0x60-0x64 with the keyboard behind it on
// IRQ 1: scan codes from the host are queued and handed to the guest one at
// a time; replies of controller and keyboard go in front of them.
#pragma once

#include <hk/types.h>

#include "core/queues.h"
#include "core/session.h"
#include "iomon.h"
#include "kbd_hotkeys.h"
#include "pic.h"

constexpr u32 VKBD_QUEUESIZE = 64;

struct vkbd {
  u8 output;   // the last byte given to the guest at 0x60
  u8 status;   // KST_*
  u8 command;  // KCMD_*
  u8 input_port;
  u8 reply;
  u8 port61;
  u8 port62;
  u8 spare;
  u8 port62_high;
  u8 id_bytes[2];
  u8 leds;
  u16 speaker_count;
  u16 spare2;
  u32 flags;  // VKF_*
  u32 minor;  // display minor
  vpistruct* irq;
  vpistruct* vpi;
  byte_queue queue;
  u8 prefix_e0;  // a 0xe0 waits for its key
  u8 kbd_type;   // 1: identify answers 0xfa only
  u8 spare3[2];
  vm86* session;
  u8 buffer[VKBD_QUEUESIZE];
  kbd_hotkeys hot;
};
static_assert(sizeof(vkbd) == 160, "keyboard record");

enum : u8 {
  KST_OUTPUT_FULL = 0x01,
  KST_SYSTEM = 0x04,
  KST_NOT_INHIBITED = 0x10,
  KCMD_IRQ = 0x01,
  KCMD_SYSTEM = 0x04,
  KCMD_DISABLED = 0x10,
};

enum : u32 {
  VKF_IRQ_RAISED = 0x2,
  VKF_NO_WAIT = 0x4,  // writers must not wait
  VKF_GUEST_USED = 0x8,
  VKF_CMD_BYTE_NEXT = 0x10,
  VKF_PARAM_NEXT = 0x20,
  VKF_OUTPORT_NEXT = 0x40,
  VKF_UNACKED = 0x80,
  VKF_WRITER_WAITS = 0x100,
  VKF_HOTKEYS = 0x200,
  VKF_LED_PARAM = 0x400,
  VKF_REPLY = 0x1000,
  VKF_SELFTEST_NEXT = 0x2000,
  VKF_IN_SERVICE = 0x4000,
  VKF_ID1_NEXT = 0x2000000,
  VKF_ID2_NEXT = 0x4000000,
  VKF_GOING = 0x8000000,
};

// The record of a session, its queue empty and the controller reset; null without memory.
vkbd* _V_getvkbd(vm86* vm86p);
int _V_virkbd(devrequest* req, void* regs);
// A scan code from the host: 1 taken, 0 refused (queue full). The keyboard lock is held.
int _V_vkbdintr(vkbd* k, u8 byte);
void _V_vkbd_reply(vkbd* k, u8 byte, int interrupt);
u32 _V_eoi_kbd(v8259* pic, void* record, u32 code, u32 bit);
// Free queue entries; keeps the lowest seen in _V_vkbd_dbg_qfree_low.
u32 _V_bytes_free(vkbd* k);
// The debug line of a queued or dropped byte (while _V_vkbd_dbg_mask is set).
void _V_vkbdintr_print(const char* label, vkbd* k);
// The command byte's system flag into the status.
void _V_handlecmd(vkbd* k);
// The status's system flag set, as a warm start finds it (the keyboard lock taken).
void _V_set_kb_sys_flag(vpistruct* keyboard);

// Debug counters: bytes queued (wraps at 100000), the last four, bytes
// refused, the fewest free entries seen, failed puts; the switch of the lines.
extern u32 _V_vkbd_dbg_okcount, _V_vkbd_dbg_lastchars, _V_vkbd_dbg_dropcount, _V_vkbd_dbg_qfree_low,
    _V_vkbd_dbg_putelmfail, _V_vkbd_dbg_mask;
// Channel 2's count for the speaker: stored in the session's keyboard record
// and told to the keyboard's host side (code 0x22).
void _V_vkbd_speaker_count(vm86* vm86p, u16 count);
