// The interval timer. Channel 0 raises IRQ 0 from a host timeout that counts
// how many guest periods have passed; ticks the guest could not take yet stay
// outstanding up to a limit, and a large backlog goes into the BIOS tick count.
#include <hk/kernel.h>
#include <hk/timer.h>
#include <hk/uaccess.h>

#include "core/callouts.h"
#include "core/kmem.h"
#include "core/locks.h"
#include "core/session_table.h"
#include "core/timeouts.h"
#include "kbd_ctrl.h"
#include "pit.h"

// Emulates the timer from elapsed host time. The guest's port writes set a channel's count;
// channel 0's count becomes the period that the timeout handler divides host time by to raise IRQ
// 0. The EOI callback then retires a tick or requests the next one, while excess time is handed
// back or, when large, booked by _V_vclk_catchup. The tick accounting is shared under the session
// lock, and CLK_COMPUTING keeps a second timeout from being armed while a pass runs.
u32 _V_pit_freq = 0x1234cf;
u32 _V_cntdown_dos = 50;
u32 _V_cntdown_win = 2;
u32 _V_tick_catchup_delay = 100;
u32 _V_timeout_skip_cnt;

namespace {

constexpr u32 kMaxElapsed = 1600;   // host ticks counted at most per pass
// A full count of 65536, scaled by 100 like the period field.
constexpr u32 kStdPeriod = 6553600;  // 18.2 Hz
// The last BIOS tick of a day; the count starts again at 0 after it.
constexpr u32 kDayTicks = 0x1800af;
constexpr u32 kBiosTicks = 0x46c;
constexpr u32 kClockByte = 0x4e0;
constexpr u8 kSlowClock = 0x2, kNoSlowClock = 0x4;
constexpr u32 LATCHED = 0x1, LATCH_LOW_NEXT = 0x2, LATCH_STATUS = 0x4;
constexpr u32 CLK_COMPUTING = 0x1;

v8253* timer_of(vm86* p) { return p->v8253_vptr ? static_cast<v8253*>(p->v8253_vptr->v_vdev) : nullptr; }

u32 effective(u32 count) { return count ? count : 0x10000; }

void set_clock_byte(bool slow) {
  auto* at = reinterpret_cast<u8*>(uintptr_t(_V_dos_base + kClockByte));
  u8 b = 0;
  if (copy_from_user(&b, at, 1)) return;
  // The guest's bit 0x4 forbids setting the slow mark, but not clearing it.
  if (slow && (b & kNoSlowClock)) return;
  b = slow ? u8(b | kSlowClock) : u8(b & ~kSlowClock);
  copy_to_user(at, &b, 1);
}

void set_period(vm86* p, v8253* t, u32 count) {
  // The factor 100 lets host ticks times the frequency be divided by the period directly, at 100
  // host ticks a second. A count of 65536 gives 6553600 and an interval of 5; short periods round
  // down to 0 and are lifted to 1.
  t->period = count * 100;
  u32 interval = t->period / _V_pit_freq;
  p->v_clk_inter = interval ? interval : 1;
}

// Answers true when the channel's count is complete (no high byte to come).
bool write_count(vm86* p, v8253* t, int n, u8 value) {
  pit_channel& c = t->ch[n];
  u32 shift = c.index ? 8 : 0;
  // Replaces one byte and keeps the other: writing 0xcf as the low byte of 0x1234 gives 0x12cf.
  c.count = u16((c.count & ~(0xff << shift)) | (value << shift));
  c.latch = c.count;
  u32 access = (c.control >> 4) & 3;
  if (c.index == 0 && access == 3) {
    c.index = 1;
    return false;
  }
  if (n == 0) {
    u32 count = effective(c.count);
    set_period(p, t, count);
    t->extension = count == 0x10000;
    set_clock_byte(false);
    // Faster clocks may have more ticks outstanding: a count of 1193 allows 21, and one above
    // 0x5e00 allows 1.
    t->tick_limit = u16(count <= 0x5e00 ? 0x5e00 / count + 1 : 1);
  }
  if (c.index == 1 && access == 3) c.index = 0;
  return true;
}

void write_control(v8253* t, u8 value) {
  if ((value >> 6) == 3) {
    // Just the lowest selected channel is latched, since the loop returns at the first match.
    for (int n = 0; n < 3; ++n)
      if (value & (2 << n)) {
        t->ch[n].latch_flags = LATCHED | LATCH_LOW_NEXT | LATCH_STATUS;
        return;
      }
    return;
  }
  pit_channel& c = t->ch[value >> 6];
  u32 access = (value >> 4) & 3;
  // Access 0 is the latch command and must leave the channel's access mode as it was.
  if (access) c.control = value;
  if (access == 3 || access == 1) c.index = 0;
  if (access == 2) c.index = 1;
  if (access == 0) {
    c.latch_flags = LATCHED | LATCH_LOW_NEXT | LATCH_STATUS;
  }
}

// A latched read: the first byte of a fresh latch value, then its high byte.
u8 read_latched(v8253* t, int n) {
  pit_channel& c = t->ch[n];
  if (c.latch_flags & LATCH_LOW_NEXT) {
    u32 count = effective(c.count);
    u32 period = n == 0 ? t->period / 100 : count;
    u32 step = period > 0x8000 ? _V_cntdown_dos : _V_cntdown_win;
    // The countdown moves by a fixed step per latched read, not with time. From 65535 with count
    // 65536 and step 50 it goes to 65485; adding the count first keeps the subtraction from going
    // below zero.
    u32 v = (c.latch + count - step % count) % count;
    c.latch = u16(v);
    c.latch_flags &= ~LATCH_LOW_NEXT;
    return u8(v);
  }
  c.latch_flags = 0;
  return u8(c.latch >> 8);
}

// Elapsed host time into ticks; raises what may be outstanding and gives the rest back.
u32 count_ticks(vm86* p, v8253* t, bool* raised) {
  // Unsigned subtraction stays right when the host's tick counter wraps.
  u32 elapsed = u32(jiffies) - t->last;
  if (elapsed > kMaxElapsed) {
    t->last = u32(jiffies) - kMaxElapsed;
    elapsed = kMaxElapsed;
  }
  t->last += elapsed;
  uint64_t cycles = uint64_t(elapsed) * _V_pit_freq + t->remainder;
  // With the standard period, 11 host ticks make 13124837 cycles: 2 guest ticks and a remainder of
  // 17637.
  u32 ticks = u32(cycles / t->period);
  t->remainder = u32(cycles % t->period);
  *raised = false;
  while (t->outstanding < t->tick_limit && ticks) {
    _V_vmirq(t->irq, 0, 0);
    ++t->outstanding;
    --ticks;
    *raised = true;
  }
  if (ticks > _V_tick_catchup_delay) _V_atomic_orl(&p->v_irbits, VI_CLK_CATCHUP);
  if (ticks) {
    // Ticks that could not be raised are turned back into time by moving last into the past, so
    // the next pass counts them again. One tick and remainder 17637 give back 5 host ticks and
    // leave 605402.
    uint64_t back = uint64_t(t->period) * ticks + t->remainder;
    t->last -= u32(back / _V_pit_freq);
    t->remainder = u32(back % _V_pit_freq);
  }
  return ticks;
}

// A running machine keeps its clock while its process is on a processor; one
// switched out gets it back at the switch-in.
bool may_run(const vm86* p) {
  return (p->v_state == VS_RUNNING && p->v_on_proc) || p->v_state == VS_SLEEPING;
}

int attach(vm86* p, s32* result) {
  if (p->v8253_vptr) return EBUSY;
  auto* t = static_cast<v8253*>(_vddi_getmem(p, sizeof(v8253), nullptr));
  vpistruct* v = t ? _vddi_alloc_vpistr(p) : nullptr;
  if (!v) return ENOMEM;
  *t = v8253{};
  for (pit_channel& c : t->ch) c.control = 0x36;
  t->period = kStdPeriod;
  t->extension = 1;
  t->tick_limit = 2;
  t->last = u32(jiffies);
  // Makes the first EOI restart the time count, so time from before it is not turned into ticks.
  t->flags = PITF_RESET_AT_EOI;
  v->v_vpivmfunc = _V_vir8253;
  v->v_vdev = t;
  v->owner = p;
  devfunc timer{0x40, 0x44, v}, ext{0xa02, 0xa02, v};
  devfunc* ranges[2] = {_vddi_add_vpi(p, &timer), nullptr};
  if (ranges[0]) ranges[1] = _vddi_add_vpi(p, &ext);
  pic_callback cb{_V_eoi_clk, t, nullptr, PIC_CB_EOI};
  t->irq = ranges[1] ? _vddi_connect_irq(0, p, &cb) : nullptr;
  if (!t->irq) {
    // A failed attach leaves no range behind.
    for (devfunc* e : ranges) _vddi_delete_vpi(e);
    return ranges[1] ? ENOENT : ENFILE;
  }
  // Has IRQ 0 watched until its handler returns, without and with paging.
  _vddi_set_nestflags(t->irq, 0, 0, 0);
  _vddi_pre_intr_func(p, 0, _V_preintr_clk);
  set_period(p, t, effective(t->ch[0].count));
  // Set last, because _V_vclk_arm and timer_of take this pointer as the sign of a finished timer.
  p->v8253_vptr = v;
  *result = 1;
  return 0;
}

}  // namespace

int _V_vclkioctl(unsigned command, unsigned long argument, s32* result) {
  if (command != VCLK_DINIT) return EINVAL;
  u32 slot;
  if (copy_from_user(&slot, reinterpret_cast<const void*>(argument), sizeof slot)) return EFAULT;
  vm86* p = _V_pid_to_vm86p(slot);
  if (!p) return ENOMEM;
  int err = _V_session_member(p) ? attach(p, result) : EPERM;
  _V_release_vm86p(p);
  return err;
}

int _V_vir8253(devrequest* r, void*) {
  auto* t = static_cast<v8253*>(r->dv_vpistr ? r->dv_vpistr->v_vdev : nullptr);
  if (!t) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) return VPI_SUCCESS;
  vm86* p = r->dv_vm86p;
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  u32 port = r->dv_port;
  if (r->dv_cmd == DV_OUT && port == 0x42) {
    // Channel 2 sounds the speaker: its count goes to the keyboard, outside the session lock.
    bool complete;
    u16 count;
    {
      SessionLock hold(p);
      complete = write_count(p, t, 2, *data);
      count = t->ch[2].count;
    }
    if (complete) _V_vkbd_speaker_count(p, count);
    return VPI_SUCCESS;
  }
  SessionLock hold(p);
  if (r->dv_cmd == DV_OUT) {
    if (port <= 0x42) {
      write_count(p, t, int(port - 0x40), *data);
    } else if (port == 0x43) {
      write_control(t, *data);
    } else if (port == 0xa02) {
      t->extension = *data;
      u32 count = effective(t->ch[0].count + t->extension * 0x10000);
      // The extension counts in units of 65536: count 0 with extension 2 halves the standard rate.
      t->tick_limit = 1;
      set_period(p, t, count);
      set_clock_byte(true);
    }
    return VPI_SUCCESS;
  }
  if (port <= 0x43) {
    int n = int(port - 0x40);
    *data = (n < 3 && (t->ch[n].latch_flags & LATCHED)) ? read_latched(t, n) : 0;
  } else if (port == 0x44) {
    *data = (t->flags & PITF_CAUGHT_UP) ? 1 : 0;
    // Reading port 0x44 clears the mark, so each catch-up is reported once.
    t->flags &= ~PITF_CAUGHT_UP;
  } else {
    *data = u8(t->extension);
  }
  return VPI_SUCCESS;
}

void _V_vxlvclkintr(void* arg) {
  auto* p = static_cast<vm86*>(arg);
  v8253* t = timer_of(p);
  unsigned long flags;
  _vddi_lock_unispl(p, &flags);
  // Cleared before the early exit, so that _V_vclk_arm can start the clock again later.
  p->timeout_id = 0;
  if (!t || p->v_state > VS_RUNNING) {
    _vddi_unlock_unispl(p, flags);
    return;
  }
  p->v_clock_flags |= CLK_COMPUTING;
  _V_chk8259(t->irq);
  u32 left;
  bool raised;
  // Repeats until a pass raises nothing, either because the limit is reached or because no whole
  // tick is left.
  do left = count_ticks(p, t, &raised);
  while (raised);
  if (p->v_irbits & VI_TIMED_CALLOUTS) {
    // The callouts run without the session lock. The period may change meanwhile, so the interval
    // is worked out afterwards.
    _vddi_unlock_unispl(p, flags);
    _V_timer_event(p);
    _vddi_lock_unispl(p, &flags);
  }
  u32 interval = t->period / _V_pit_freq;
  // More than 5 ticks left over bring the next pass one host tick earlier.
  if (interval > 1 && left > 5) --interval;
  if (!interval) interval = 1;
  p->v_clock_flags &= ~CLK_COMPUTING;
  if (may_run(p)) {
    p->timeout_id = timeout(_V_vxlvclkintr, p, s32(interval));
    if (!p->timeout_id) printk("<4>Timeout call by Vexal386 failed.\n");
  } else {
    ++_V_timeout_skip_cnt;
  }
  _vddi_unlock_unispl(p, flags);
}

void _V_vclk_arm(vm86* p) {
  if (p->timeout_id || !p->v8253_vptr || p->v_state > VS_RUNNING || (p->v_clock_flags & CLK_COMPUTING)) return;
  p->timeout_id = timeout(_V_vxlvclkintr, p, s32(p->v_clk_inter ? p->v_clk_inter : 1));
}

void _V_vclk_catchup(vm86* p) {
  v8253* t = timer_of(p);
  if (!t) return;
  SessionLock hold(p);
  t->flags |= PITF_CAUGHT_UP;
  auto* at = reinterpret_cast<u32*>(uintptr_t(_V_dos_base + kBiosTicks));
  u32 count = 0;
  if (!copy_from_user(&count, at, sizeof count)) {
    u32 rem = 0;
    for (;;) {
      u32 elapsed = u32(jiffies) - t->last;
      if (elapsed > kMaxElapsed) elapsed = kMaxElapsed;
      uint64_t cycles = uint64_t(elapsed) * _V_pit_freq + rem;
      u32 ticks = u32(cycles / kStdPeriod);
      rem = u32(cycles % kStdPeriod);
      t->last += elapsed;
      // The count stops at the day's last tick: from 0x1800a0, 20 ticks add 15, and the time of
      // the other 5 goes back into last.
      u32 fit = count + ticks > kDayTicks ? kDayTicks - count : ticks;
      count += fit;
      if (fit < ticks) {
        uint64_t back = uint64_t(kStdPeriod) * (ticks - fit) + rem;
        t->last -= u32(back / _V_pit_freq);
        break;
      }
      if (!ticks) {
        // Whole host ticks in the remainder are given back, so they count towards a later tick.
        t->last -= rem / _V_pit_freq;
        break;
      }
    }
    copy_to_user(at, &count, sizeof count);
  }
  _V_atomic_andl(&p->v_irbits, ~u32(VI_CLK_CATCHUP));
}

u32 _V_eoi_clk(v8259* pic, void* timer, u32, u32) {
  auto* t = static_cast<v8253*>(timer);
  if (t->flags & PITF_RESET_AT_EOI) {
    t->flags &= ~PITF_RESET_AT_EOI;
    t->outstanding = 0;
    t->last = u32(jiffies);
    t->remainder = 0;
    pic->irr &= u8(~0x1);
  } else if (t->outstanding < 2) {
    t->outstanding = 0;
    pic->irr &= u8(~0x1);
  } else {
    --t->outstanding;
    pic->irr |= 0x1;
    // Another tick is due, but it waits in aux_imr so that it does not interrupt the handler that
    // has just sent its EOI. With 3 outstanding, 2 remain and IRQ 0 is requested again.
    pic->aux_imr |= 0x1;
  }
  return 0;
}

void _V_preintr_clk(int, vm86* p) {
  v8253* t = timer_of(p);
  // Restarts the simulated countdown at each tick; a count of 65536 becomes 65535, which fits the
  // 16-bit latch.
  if (t) t->ch[0].latch = u16(effective(t->ch[0].count) - 1);
}
