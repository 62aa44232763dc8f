// CMOS memory and real-time clock. The clock starts at the host's local time
// (its wall clock in its time zone, sys_tz) when the session's record is made
// and advances with the host clock whenever the guest reads a time register.
#include <hk/io.h>
#include <hk/kernel.h>
#include <hk/time.h>
#include <hk/timer.h>
#include <hk/uaccess.h>

#include "cmos.h"
#include "core/kmem.h"
#include "core/session_table.h"

// Each session's CMOS record is a private copy of one module-wide default image, so the floppy
// byte must be set in the default before a session gets its record. The guest selects a register
// through port 0x70 and moves its byte through 0x71; the ioctl moves all 64 bytes at once through
// _V_rdwr_vcmos. No timer drives the clock: base marks the jiffy up to which the registers are
// current, and _V_upd_cmos_datetime decodes them, adds the whole seconds since then and encodes
// them again.
u8 _V_cmosdata[CMOS_BYTES] = {
    0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x14, 0x05, 0x87, 0x26, 0x02, 0x00, 0x80, 0x00, 0x00,
    0x20, 0x00, 0x00, 0x00, 0x21, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc3,
    0x00, 0x00, 0x19, 0x2e, 0xef, 0xff, 0xd8, 0x62, 0xff, 0xff, 0xff, 0x7d, 0xff, 0x70, 0xff, 0x7d,
};

namespace {

// 0: February.
const u32 kMonthDays[12] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

enum : u8 {
  R_SEC = 0x00,
  R_MIN = 0x02,
  R_HOUR = 0x04,
  R_WDAY = 0x06,
  R_MDAY = 0x07,
  R_MON = 0x08,
  R_YEAR = 0x09,
  R_FLOPPY = 0x10,
  R_EQUIP = 0x14,
  R_CENTURY = 0x32,
};
constexpr u32 kClockRegs = (1u << R_SEC) | (1u << R_MIN) | (1u << R_HOUR) | (1u << R_WDAY) | (1u << R_MDAY) |
                           (1u << R_MON) | (1u << R_YEAR);

u32 from_bcd(u8 v) { return (v >> 4) * 10 + (v & 0xf); }
u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

u32 month_days(u32 month, u32 year) {
  u32 d = kMonthDays[month - 1];
  return d ? d : (_V_is_leapyear(year) ? 29 : 28);
}

struct clock_fields {
  u32 sec, min, hour, wday, mday, mon, year;
};

// A two-digit year above 69 falls in the 1900s and the rest in the 2000s: 0x87 is read as 1987,
// 0x26 as 2026. The century register is not consulted.
clock_fields decode(const u8* r) {
  u32 yy = from_bcd(r[R_YEAR]);
  return {from_bcd(r[R_SEC]),  from_bcd(r[R_MIN]),  from_bcd(r[R_HOUR]),       from_bcd(r[R_WDAY]),
          from_bcd(r[R_MDAY]), from_bcd(r[R_MON]), yy > 69 ? 1900 + yy : 2000 + yy};
}

void encode(u8* r, const clock_fields& f) {
  r[R_SEC] = to_bcd(f.sec);
  r[R_MIN] = to_bcd(f.min);
  r[R_HOUR] = to_bcd(f.hour);
  r[R_WDAY] = to_bcd(f.wday);
  r[R_MDAY] = to_bcd(f.mday);
  r[R_MON] = to_bcd(f.mon);
  r[R_YEAR] = to_bcd(f.year % 100);
  r[R_CENTURY] = to_bcd(f.year / 100);
}

// Advances the fields by a number of seconds.
void advance(clock_fields* f, u32 seconds) {
  u32 total = f->sec + f->min * 60 + f->hour * 3600 + seconds;
  u32 days = total / 86400;
  total %= 86400;
  f->hour = total / 3600;
  f->min = total / 60 % 60;
  f->sec = total % 60;
  // Adding 6 stands for subtracting 1 without going below zero. A Saturday (7) moved on by one day
  // gives (7 + 6 + 1) % 7 + 1 = 1.
  f->wday = (f->wday + 6 + days % 7) % 7 + 1;  // 1 is Sunday
  // The guest can store any byte as the month; without this reset month_days would index outside
  // its table.
  if (f->mon < 1 || f->mon > 12) f->mon = 1;
  while (days--) {
    if (++f->mday <= month_days(f->mon, f->year)) continue;
    f->mday = 1;
    if (++f->mon > 12) {
      f->mon = 1;
      ++f->year;
    }
  }
}

// Sets the clock registers from seconds since 1 January 1970 (local time).
void set_wall_clock(u8* r, u32 epoch) {
  clock_fields f{0, 0, 0, 5, 1, 1, 1970};  // a Thursday
  advance(&f, epoch);
  encode(r, f);
}

vcmos* record_at(vm86* p) {
  devfunc* e = _V_get_dfunc(p, 0x70);
  if (!e || e->df_vpistr->v_vpivmfunc != _V_vircmos) return nullptr;
  return static_cast<vcmos*>(e->df_vpistr->v_vdev);
}

// The session named by the slot for one of its members, with a reference.
int session_of(u32 slot, vm86** out) {
  vm86* p = _V_pid_to_vm86p(slot);
  if (!p) return EBADF;
  if (!_V_session_member(p)) {
    _V_release_vm86p(p);
    return EPERM;
  }
  *out = p;
  return 0;
}

}  // namespace

int _V_is_leapyear(u32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The sum of the 30 bytes never exceeds 7650, so 16 bits hold it. It is stored high byte first:
// 0x1de2 becomes 0x1d, then 0xe2.
void _V_vcmos_chksum(u8* r) {
  u16 sum = 0;
  for (u32 i = 0x10; i <= 0x2d; ++i) sum = u16(sum + r[i]);
  r[0x2e] = u8(sum >> 8);
  r[0x2f] = u8(sum);
}

void _V_set_fd_vcmos(u8 floppy) {
  // A byte with an empty high nibble is replaced whole, so 0x04 becomes 0x40 and leaves the two
  // top equipment bits clear. 0x44 is kept and turns an equipment byte of 0x21 into 0x61.
  if (floppy < 16) floppy = 0x40;
  _V_cmosdata[R_FLOPPY] = floppy;
  u8 equip = _V_cmosdata[R_EQUIP] & 0x3f;
  if (floppy & 0x0f) equip |= 0x40;
  _V_cmosdata[R_EQUIP] = equip;
  _V_vcmos_chksum(_V_cmosdata);
}

void _V_init_fd_vcmos() {
  outb(R_FLOPPY, 0x70);
  outb(0, 0x80);  // the delay the CMOS needs between index and data
  u8 floppy = inb(0x71);
  outb(0, 0x80);
  _V_set_fd_vcmos(floppy);
}

u8 _V_get_cmosflop_info() { return _V_cmosdata[R_FLOPPY]; }

void _V_upd_cmos_datetime(vcmos* c) {
  u32 d = (u32(jiffies) - c->base) / 100;  // whole seconds, across a wrap of jiffies
  if (!d) return;
  clock_fields f = decode(c->regs);
  advance(&f, d);
  encode(c->regs, f);
  // The base advances only by the seconds used, which keeps the fraction for later: with base 1000
  // and jiffies at 1250, two seconds are added and base becomes 1200.
  c->base += d * 100;
}

int _V_get_cmos_df(vm86* p) {
  auto* c = static_cast<vcmos*>(_vddi_getmem(p, sizeof(vcmos), nullptr));
  if (!c) return 0;
  c->index = 0;
  for (u32 i = 0; i < CMOS_BYTES; ++i) c->regs[i] = _V_cmosdata[i];
  timeval tv;
  do_gettimeofday(&tv);
  // tz_minuteswest counts westward, so it is subtracted: -60 adds 3600 seconds.
  set_wall_clock(c->regs, u32(tv.tv_sec - long(sys_tz.tz_minuteswest) * 60));
  c->base = u32(jiffies);
  _V_vcmos_chksum(c->regs);
  vpistruct* v = _V_attach_range(p, _V_vircmos, c, 0x70, 0x71);
  if (!v) return 0;
  v->v_vpiexfunc = reinterpret_cast<void*>(&_V_rdwr_vcmos);
  return 1;
}

int _V_vircmos(devrequest* r, void*) {
  auto* c = static_cast<vcmos*>(r->dv_vpistr ? r->dv_vpistr->v_vdev : nullptr);
  if (!c) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) return VPI_SUCCESS;
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  bool index_port = r->dv_port == 0x70;
  if (r->dv_cmd == DV_OUT) {
    if (index_port) {
      // The mask keeps the index inside the 64 registers; 0x8f selects 0x0f.
      c->index = *data & 0x3f;
    } else {
      // Restarting the count here keeps time that passed before the write from being added to the
      // new seconds.
      if (c->index == R_SEC) c->base = u32(jiffies);
      c->regs[c->index] = *data;
    }
    return VPI_SUCCESS;
  }
  if (index_port) {
    *data = c->index;
    return VPI_SUCCESS;
  }
  if (c->index < 32 && (kClockRegs & (1u << c->index))) _V_upd_cmos_datetime(c);
  *data = c->regs[c->index];
  return VPI_SUCCESS;
}

int _V_rdwr_vcmos(vm86* p, int write, u32 offset, u8* buffer, u32 length) {
  vcmos* c = record_at(p);
  // With the offset checked first the subtraction can't wrap; offset 60 with length 8 is refused
  // because only 4 bytes remain.
  if (!c || offset > CMOS_BYTES || length > CMOS_BYTES - offset) return 0;
  if (write) {
    for (u32 i = 0; i < length; ++i) c->regs[offset + i] = buffer[i];
    c->base = u32(jiffies);  // the written time holds from now on
  } else {
    _V_upd_cmos_datetime(c);
  }
  // Done before the copy out, so a reader gets matching checksum bytes; after a write it replaces
  // those the caller sent.
  _V_vcmos_chksum(c->regs);
  if (!write)
    for (u32 i = 0; i < length; ++i) buffer[i] = c->regs[offset + i];
  return 1;
}

int _V_vcmosioctl(unsigned command, unsigned long argument, s32* result) {
  if (command != VIOC_SETCMOS && command != VIOC_GETCMOS) return EINVAL;
  cmos_req req;
  auto* user = reinterpret_cast<cmos_req*>(argument);
  if (copy_from_user(&req, user, sizeof req)) return EFAULT;
  vm86* p = nullptr;
  int err = session_of(req.task_id, &p);
  if (err) return err;
  bool write = command == VIOC_SETCMOS;
  if (!_V_rdwr_vcmos(p, write, 0, req.cmos, CMOS_BYTES))
    err = ENOENT;
  else if (!write && copy_to_user(user, &req, sizeof req))
    err = EFAULT;
  _V_release_vm86p(p);
  if (!err) *result = 1;
  return err;
}
