// The display node: one minor per session slot. The session monitor attaches
// the display adapter through it; a display program reads the screen record,
// waits for changes and releases a machine that waits for it.
#pragma once

#include <hk/fs.h>
#include <hk/sched.h>
#include <hk/types.h>

#include "core/session.h"
#include "iomon.h"

struct vdsp_entry {
  vpistruct* vpi;  // the adapter
  u32 flags;       // VDSP_DATA_READY, VDSP_VT_ACQUIRED, DEV_OPEN, DEV_ATTACHED
  vm86* session;   // holds a reference from the attach to the close
  wait_queue_head pollers;
};
static_assert(sizeof(vdsp_entry) == 20, "display node entry");

enum : u32 {
  VDSP_DATA_READY = 0x1,
  VDSP_VT_ACQUIRED = 0x2,  // the console is the session's
};

// vm86_flags of the display.
enum : u32 {
  VM86F_DSP_TRACKED = 0x1,
  VM86F_VM_WAITS_DSP = 0x2,
  VM86F_READER_WAITS = 0x4,
  VM86F_X_READER = 0x8,
  VM86F_VM_NOWAIT = 0x20,
  VM86F_KEEP_RUNNING = 0x40,
};

// The kind and mode word of the display's attach request.
enum : u32 {
  VDSP_KIND_MDA = 0x1000000,
  VDSP_KIND_HERC = 0x2000000,
  VDSP_KIND_CGA = 0x4000000,
  VDSP_KIND_VGA = 0x10000000,
  VDSP_TRACK = 0x10000,
  VDSP_TRACK_X = 0x20000,
};

// The display block the attach request may point to.
struct vdsp_block {
  u16 kbd_type, disp_type, mon_type;
  u8 unused[14];
};
static_assert(sizeof(vdsp_block) == 20, "display block");

extern vdsp_entry* _V_vdsp_devarray_p;
// Set at load: VIOC_SET_DISPLAY_PPI prints its request and display block.
extern "C" int _V_vdsp_debug;
extern const file_operations vdsp_fops;

// The lock and the table; registers the node's device. 0 or an error.
int _V_vdspinit();
void _V_vdsp_unload();
int _V_openVirtDisp(u32 minor);
int _V_closeVirtDisp(u32 minor);
// *length in: the buffer's size, out: what was copied.
int _V_readVirtDisp(u32 minor, char* buffer, u32* length);
int _V_ioctlVirtDisp(unsigned command, unsigned long argument, u32 minor, s32* result);
// The adapter of the session is going away.
void _V_vdsp_shutdown(vm86* vm86p, u32 minor);
// The minor of the session's display, or -1.
int _V_dsp_vm86p_to_min(vm86* vm86p);
// The screen changed: a reader waiting for it goes on, else its pollers are told.
void _V_vdsp_wake_reader(vm86* vm86p);
// Tells the reader of the session's display that the screen changed: 1 when one was told.
int _V_vdsp_ns_poll_wakeup(vm86* vm86p);
