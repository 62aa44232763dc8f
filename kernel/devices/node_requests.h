// What the device nodes that attach a device to a session take and answer:
// the attach request, the device description and the request numbers.
#pragma once

#include <hk/types.h>

#include "iomon.h"

// The argument of DINIT.
struct dinit_req {
  u32 task_id;  // session slot
  u32 d_flags;  // the node's kind and mode word
  u32 d_data;   // user address of the node's extra block, 0 none
  u32 d_spare;
  u32 ppi_magic;  // PPI_MAGIC when a host side follows, else 0
  u32 ppi_func;   // the host-side driver's handle
  u32 ppi_data;   // its argument
};
static_assert(sizeof(dinit_req) == 28, "attach request");

// The answer of DEVINFO.
struct devinfo_buf {
  char name[10];
  char unused[132];
  char resources[132];
};
static_assert(sizeof(devinfo_buf) == 274, "device description");

enum : unsigned {
  DINIT = 0x4d01,
  VIOC_KBD_ATTACH = 0x4d04,
  VIOC_WAIT_DIRTY = 0x4d05,
  VIOC_RELEASE_WAIT = 0x4d06,
  VIOC_MSE_WAIT = 0x4d0d,
  VIOC_MSE_EVENT = 0x4d0e,
  SCRN_SW_DONE = 0x4d11,
  VIOC_TRACK_OFF = 0x4d12,
  VIOC_TRACK_ON = 0x4d13,
  VIOC_GETLEDS = 0x4d14,
  VIOC_VT_ACQUIRE = 0x4d15,
  VIOC_VT_RELEASE = 0x4d16,
  VIOC_HOST_QUERY1 = 0x4d1c,  // asks the host side with code 0x0b
  VIOC_HOST_QUERY2 = 0x4d1d,  // asks the host side with code 0x0c
  VIOC_SET_PPI = 0x4d20,      // VIOC_SET_DISPLAY_PPI, VIOC_SET_KBD_PPI
  VIOC_UNSET_PPI = 0x4d21,
  VIOC_GETCODEPAGE = 0x4d22,
  DEVINFO = 0x4d24,
  VIOC_KEEP_RUNNING = 0x4d25,
  VIOC_ALLOW_SUSPEND = 0x4d26,
  VIOC_GETSPEAKER = 0x4d27,
};

// A node's entry in its device table.
enum : u32 {
  DEV_OPEN = 0x20000,
  DEV_ATTACHED = 0x40000,
};

// Records the host side of a request in the descriptor: 0; EINVAL for a
// marker that is neither 0 nor PPI_MAGIC or for a handle no driver has.
int _V_record_ppi(vpistruct* v, const dinit_req& req);
// Calls the descriptor's host side; 0 when it has none.
int _V_call_ppi(const vpistruct* v, int code, unsigned long a1 = 0, unsigned long a2 = 0, unsigned long a3 = 0);
// "port=0x000-0x000;irq=0x00" for port..port+span and the IRQ.
void _V_devinfo_port_irq(char* text, u32 port, u32 span, u32 irq);
// The session of the slot with a reference, for a member of the session:
// 0, ESRCH for no session, EPERM for a caller from outside it.
int _V_member_session(u32 slot, vm86** out);
// With the debug log on: "Vexal: node NAME request R from pid P answers E",
// NAME being kind followed by unit (none when unit is negative).
void _V_log_node_request(const char* kind, int unit, unsigned request, int err);
