// The keyboard node: one minor per session slot. It attaches the keyboard
// controller to a session and takes scan codes by write().
#pragma once

#include <hk/fs.h>
#include <hk/types.h>

#include "core/session.h"
#include "kbd_ctrl.h"

struct vkbd_entry {
  u32 flags;  // DEV_OPEN, DEV_ATTACHED
  u32 spare;
  vkbd* record;
  vm86* session;  // holds a reference from the attach to the close
};
static_assert(sizeof(vkbd_entry) == 16, "keyboard node entry");

// The keyboard block the attach request may point to.
struct vkbd_block {
  u8 unused0[2];
  u8 kbd_type;
  u8 unused3[5];
  u32 hotkey_word;
  u32 esc1_shift, esc2_shift;
  u8 esc1, esc2;
  u8 unused22[10];
};
static_assert(sizeof(vkbd_block) == 32, "keyboard block");

// VIOC_GETCODEPAGE's block.
struct vkbd_codepage_req {
  u32 task_id;
  u16 codepage;
  u16 spare;
};
static_assert(sizeof(vkbd_codepage_req) == 8, "code page request");

extern vkbd_entry* _V_vkbd_devarray_p;
extern const file_operations vkbd_fops;

int _V_vkbdinit();
void _V_vkbd_unload();
int _V_openVirtKeybd(u32 minor);
int _V_closeVirtKeybd(u32 minor);
int _V_ioctlVirtKeybd(unsigned command, unsigned long argument, u32 minor, s32* result);
// 0, or the error that ended the write (the bytes before it are taken); *taken: the bytes the keyboard took.
int _V_writeVirtKeybd(u32 minor, const u8* buffer, u32 length, u32* taken);
// Data from a host keyboard driver (code VKBD_HOST_DATA, a scan code): through
// the hot keys when they are on, what is passed on queued without waiting; 1
// when everything was taken.
enum : int { VKBD_HOST_DATA = 4 };
int _V_vkbd_physintr(vkbd* k, int code, u8 byte);
// The session's keyboard controller is going away.
void _V_vkbd_vpiexit(vm86* vm86p);
