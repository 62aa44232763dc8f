// The session's 8253 interval timer at ports 0x40-0x44 and 0xa02, and the
// clock node that attaches it.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "iomon.h"
#include "pic.h"

struct pit_channel {
  u16 count;  // as written: low byte, high byte
  u16 latch;
  u8 index;    // 0 low byte next, 1 high byte next
  u8 control;  // the last mode word for the channel
  u16 spare;
  u32 latch_flags;
};
static_assert(sizeof(pit_channel) == 12, "timer channel");

struct v8253 {
  pit_channel ch[3];
  vpistruct* irq;  // IRQ 0's handle
  u32 flags;       // PITF_*
  u32 period;      // channel 0's period in cycles x 100
  u32 extension;   // the byte last written to port 0xa02
  u32 remainder;
  u32 last;  // jiffies up to which ticks were counted
  u16 tick_limit;
  u16 outstanding;
};
static_assert(sizeof(v8253) == 64, "timer record");

enum : u32 {
  PITF_RESET_AT_EOI = 0x1,
  PITF_CAUGHT_UP = 0x2,
};

enum : unsigned { VCLK_DINIT = 0x4d01 };

extern u32 _V_pit_freq;
extern u32 _V_cntdown_dos, _V_cntdown_win;
extern u32 _V_tick_catchup_delay;
extern u32 _V_timeout_skip_cnt;

int _V_vclkioctl(unsigned command, unsigned long argument, s32* result);
int _V_vir8253(devrequest* req, void* regs);
void _V_vxlvclkintr(void* session);
// Arms the tick when none is pending and the clock may run.
void _V_vclk_arm(vm86* vm86p);
void _V_vclk_catchup(vm86* vm86p);
u32 _V_eoi_clk(v8259* pic, void* timer, u32 code, u32 bit);
void _V_preintr_clk(int irq, vm86* vm86p);
