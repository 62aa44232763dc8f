// The session's virtual 8250 serial ports: COM1 at 0x3f8 on IRQ 4 and COM2
// at 0x2f8 on IRQ 3, with a host side reached through its driver's handle.
#pragma once

#include <hk/types.h>

#include "core/queues.h"
#include "core/session.h"
#include "iomon.h"

struct v8250 {
  u8 rbr, dll, dlm, ier, iir, lcr, mcr, lsr, msr;
  u8 spare[3];
  u32 com;    // 0 COM1, 1 COM2
  u32 flags;  // V8250_*
  word_queue words;
  byte_queue bytes;
  vpistruct* irq;  // the interrupt line's handle
  vm86* owner;
  void* ppi_func;  // the host side given at the attach, kept for a reconnect
  void* ppi_data;
  vpistruct* vpi;
  u16* word_buffer;
  u8* byte_buffer;
  u32 spare2;
};
static_assert(sizeof(v8250) == 100, "UART record");

enum : u32 {
  V8250_IRQ_RAISED = 0x40,
  V8250_THRE_PENDING = 0x80,
};

enum : u32 {
  VPIF_HOST_SIDE = 0x100,
  VPIF_CONNECTED = 0x1000,
};

// Host-side codes.
enum : int {
  PPI8250_CONNECT = 0,
  PPI8250_DISCONNECT = 1,
  PPI8250_FETCH = 0x11,
  PPI8250_SEND = 0x12,
  PPI8250_LCR = 0x13,
  PPI8250_MCR = 0x14,
  PPI8250_SPEED = 0x17,
  PPI8250_SCRATCH = 0x33,
  PPI8250_BUSY = 2,
};

// Host-to-guest events.
enum : int {
  V8250_EV_BYTE = 24,
  V8250_EV_TX_EMPTY = 25,
  V8250_EV_FRAMING = 26,
  V8250_EV_PARITY = 27,
  V8250_EV_OVERRUN = 28,
  V8250_EV_BREAK = 29,
  V8250_EV_MODEM = 30,
};

constexpr u32 V8250_PORTS = 8;
constexpr u32 V8250_QWORDS = 2000, V8250_QBYTES = 1000;

extern const u32 _V_v8250_baseport[4];
extern const u32 _V_v8250_irq[4];
extern const u32 _V_v8250_numdev;
extern const u8 _V_baudtable[16];
extern const u16 _V_divtable[16];
extern u32 _V_com_dbg_dropped_chars;
extern u32 _V_com_dbg_dropped_port;

// The record of port com with its queues, or null.
v8250* _V_getv8250(vm86* vm86p, u32 com);
int _V_vir8250(devrequest* req, void* regs);
// An event of the host side: takes the session lock; 1, 0 for an unknown event.
int _V_vpi8250(v8250* uart, int event, u8 byte);
// The same with the session lock held.
int _V_vpi8250_locked(v8250* uart, int event, u8 byte);
u8 _V_getIntId(const v8250* uart);
void _V_irqMgmnt(v8250* uart, u32 irq);
// The speed code of the divisor, told to the host side.
u8 _V_set_baud(v8250* uart);
// Connects the host side with the session lock held: 1, 0 refused or none.
int _V_v8250_connect(v8250* uart);
// Tells the host side to disconnect and forgets it: 0, EBUSY refused, ENOENT none.
int _V_v8250_disconnect(v8250* uart);
// The BIOS data area's port word and the equipment word's port count: 0, ESRCH.
int _V_patch8250(u32 base);
