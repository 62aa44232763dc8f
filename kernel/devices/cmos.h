// The session's CMOS memory with its real-time clock at ports 0x70-0x71.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "iomon.h"

constexpr u32 CMOS_BYTES = 64;

struct vcmos {
  u8 index;
  u8 regs[CMOS_BYTES];
  u32 base;  // host clock (1/100 s) up to which the clock registers are current
};
static_assert(sizeof(vcmos) == 72, "CMOS record");

// The argument of VIOC_SETCMOS and VIOC_GETCMOS.
struct cmos_req {
  u32 unused0;
  u32 task_id;
  u8 unused8;
  u8 cmos[CMOS_BYTES];
  u8 unused73[7];
};
static_assert(sizeof(cmos_req) == 80, "CMOS request");

enum : unsigned { VIOC_SETCMOS = 0x4d08, VIOC_GETCMOS = 0x4d09 };

extern u8 _V_cmosdata[CMOS_BYTES];

// Adjusts the default image to the host's floppy byte (register 0x10 of its CMOS).
void _V_set_fd_vcmos(u8 floppy);
// At load: register 0x10 of the host's CMOS into the default image.
void _V_init_fd_vcmos();
u8 _V_get_cmosflop_info();
int _V_get_cmos_df(vm86* vm86p);
int _V_vircmos(devrequest* req, void* regs);
int _V_rdwr_vcmos(vm86* vm86p, int write, u32 offset, u8* buffer, u32 length);
void _V_vcmos_chksum(u8* regs);
void _V_upd_cmos_datetime(vcmos* record);
int _V_is_leapyear(u32 year);
int _V_vcmosioctl(unsigned command, unsigned long argument, s32* result);
