// The bus mouse at ports 0x23c-0x241: events from the host are queued and
// latched for the guest one at a time, with the mouse's interrupt line.
#pragma once

#include <hk/types.h>

#include "core/queues.h"
#include "core/session.h"
#include "iomon.h"

constexpr u32 VMSE_QSZ = 20;  // events queued
constexpr u32 VMSE_MSZ = 14;  // free entries below which motion alone is dropped
constexpr u32 VMSE_DSZ = 4;   // events kept while interrupts are off

// An event as the host gives it.
struct vmse_event {
  u8 buttons;
  u8 dx, dy;
  u8 spare;
};
static_assert(sizeof(vmse_event) == 4, "mouse event");

struct vmse_entry;

struct vmse {
  u8 dx, dy, buttons;  // latched for the guest
  u8 last_buttons;     // of the last queued event
  u8 config, signature, itest_phase, control;
  u8 itest[2];  // the interrupt-test values of the line
  u8 spare[2];
  u32 flags;  // VMSE_*
  vmse_event held;
  u32 irq_line;
  vpistruct* irq;
  vpistruct* vpi;
  vmse_entry* entry;
  long_queue queue;
  vm86* session;
  u32 buffer[VMSE_QSZ + 1];
};
static_assert(sizeof(vmse) == 148, "mouse record");

enum : u32 {
  VMSE_HELD = 0x1,
  VMSE_IRQ_RAISED = 0x2,
  VMSE_WRITER_WAITS = 0x8,
  VMSE_DELAYING = 0x10,   // the button delay is running
  VMSE_DELAY_DONE = 0x20,  // the button delay expired
};

// The button delay; the ticks are taken from the milliseconds at the mouse node's start.
extern u32 _V_vmse_button_delay_millisec, _V_vmse_button_delay_ticks;
extern u32 _V_cnt_vmse_drop_disabled, _V_cnt_vmse_drop_motion, _V_cnt_vmse_drop_qfull, _V_cnt_vmse_timeout;

enum : u8 { VMSE_CTL_NOINT = 0x10, VMSE_CTL_HOLD = 0x80 };

// The record for a line (2 to 5; 2 interrupts on 9); null without memory. The exit function goes with it.
vmse* _V_getvmse(vm86* vm86p, u32 irq, vddi_exit_fn release);
int _V_virvmse(devrequest* req, void* regs);
// An event from the host, the session lock held: 1 taken, 0 dropped.
int _V_vmseintr(vmse* m, const vmse_event& event);
// The button delay's host timeout: the delay expired, the IRQ is tried again.
void _V_vmse_timeout(void* record);
// The delay's timeout cancelled (the record goes away).
void _V_vmse_cancel_delay(vmse* m);
