// The session's two cascaded interrupt controllers.
#pragma once

#include <hk/types.h>

#include "core/locks.h"
#include "core/session.h"
#include "iomon.h"

struct v8259;

// Called as fn(controller, arg, code, line bit); code 4 answers whether the line requests.
typedef u32 (*pic_cb_fn)(v8259* pic, void* arg, u32 code, u32 bit);
typedef void (*pre_intr_fn)(int irq, vm86* vm86p);

enum : u32 {
  PIC_CB_EOI = 1,   // end of interrupt on the line
  PIC_CB_MASK = 2,  // the mask register was written
  PIC_CB_IRR = 4,   // the device says whether the line requests
};

struct pic_callback {
  pic_cb_fn fn;
  void* arg;
  pic_callback* next;
  u32 flags;
};
static_assert(sizeof(pic_callback) == 16, "controller callback");

struct v8259 {
  u8 icw1, icw2, icw3, icw4;
  u8 spare;
  u8 ocw2, ocw3;
  u8 isr, irr, imr;
  u8 aux_imr;  // held back until the guest's handler returns
  u8 gen_irr;  // request bits asked of the device
  u8 init_step;
  u8 mode_flags;
  u16 slave;
  u32 state;
  pic_callback* callbacks[8];
  u16 pending[8];
  u32 retaddr[8];
  u8 nest[2];  // lines whose return is not watched: without, with paging
  vm86* owner;
  pre_intr_fn pre_intr[8];
};
static_assert(sizeof(v8259) == 140, "controller record");

// Both controllers, allocated together, and the count of held-back lines.
struct v8259_pair {
  v8259 master, slave;
  u32 held;
};

constexpr u32 EQP_COPROC = 0x2;

int _V_get_8259_df(vm86* vm86p);
int _V_vir8259(devrequest* req, void* regs);
vpistruct* _vddi_connect_irq(int irq, vm86* vm86p, const pic_callback* cb);
int _V_vmirq(vpistruct* handle, int irq, int lower);
int _V_nonmp_vmirq(vpistruct* handle, int irq, int lower);
void _vddi_pre_intr_func(vm86* vm86p, int irq, pre_intr_fn fn);
void _vddi_set_nestflags(vpistruct* handle, int irq, int without_paging, int with_paging);
int _V_getvec(v8259* master, int* irq);
void _V_chkirr(v8259* master);
// Holds the line back while its guest handler runs (return address given), and
// releases the first held line when the guest is back at its address.
void _V_hold_hwint(vm86* vm86p, int irq, u32 retaddr);
void _V_release_hwint(vm86* vm86p, u32 retaddr);
// The same with the return address taken from the guest's registers.
struct nxe_regs;
u32 _V_hwint_retaddr(const nxe_regs* regs);
void _V_set_hwints_retaddr(vm86* vm86p, const nxe_regs* regs, int irq);
void _V_reenable_ints(vm86* vm86p, const nxe_regs* regs);
void _V_chk8259(vpistruct* handle);
// The master of the session, or null.
v8259* _V_master_pic(vm86* vm86p);

// Holds the session lock in its interrupt-masking form for a scope.
struct SessionLock : LockHold {
  explicit SessionLock(vm86* p) : LockHold(p->vxl_v_vm86lock, LockHold::kMasked) {}
};
