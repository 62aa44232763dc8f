// The device switch: port ranges of the session's device models, the lookup
// with its one-entry cache, the default for ports nobody claims and the
// host's real ports, and guest memory for the handlers.
#include <cstring>

#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "cmos.h"
#include "core/kmem.h"
#include "iomon.h"
#include "memory/guest_contexts.h"
#include "memory/guest_copy.h"
#include "pic.h"

// Routes port accesses to a session's device models. _V_add_default creates the table of port
// ranges, devices add entries, and _V_port_dispatch finds the entry for a port through the cache
// or a search and calls its handler. Handlers without VPIF_BLOCKS run through _V_vpi_compat, one
// element at a time at a kernel address; unclaimed ports, and whatever a device fails to serve, go
// to _V_vmnodev. VPI_RESTART passes back unchanged, with dv_count holding the elements done.
u32 _V_max_io_ranges = 40;
u32 _V_dos_base;

namespace {

bool holds(const devfunc& e, u32 port) { return e.df_vpistr && port >= e.df_loport && port <= e.df_hiport; }

bool guest_paging() {
  vm86* p = static_cast<vm86*>(nxe_get_vm86p());
  return p && (p->vm86_mode & VM86MD_PAGING);
}

// A guest page missing under guest paging makes the instruction restart once the guest has it.
int fault_result() { return guest_paging() ? VPI_RESTART : VPI_FAIL; }

template <typename T>
int vm_get(u32 addr, T* out) {
  return _V_guest_copy_in(out, addr, sizeof(T)) ? fault_result() : VPI_SUCCESS;
}

template <typename T>
int vm_put(u32 addr, T value) {
  return _V_guest_copy_out(addr, &value, sizeof(T)) ? fault_result() : VPI_SUCCESS;
}

// A block between guest and kernel memory (to_guest: from kernel to guest).
int block_copy(const devrequest* r, u32 from, u32 to, u32 size, u32 count, u32* done, bool to_guest) {
  u32 bytes = size * count;
  if (!(r->dv_devflags & DVF_UV_ADDR)) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(to)), reinterpret_cast<const void*>(uintptr_t(from)), bytes);
    *done = count;
    return VPI_SUCCESS;
  }
  // Only this path can copy part of a block: done then counts the elements moved, and a short
  // count asks for a restart. Without guest paging the result is all or nothing, 0 or count.
  if (guest_paging()) {
    *done = _V_vcopy(from, to, size, count, to_guest ? VCOPY_OUT : VCOPY_IN);
    return *done < count ? VPI_RESTART : VPI_SUCCESS;
  }
  unsigned long left = to_guest ? copy_to_user(reinterpret_cast<void*>(uintptr_t(to)),
                                               reinterpret_cast<const void*>(uintptr_t(from)), bytes)
                                : copy_from_user(reinterpret_cast<void*>(uintptr_t(to)),
                                                 reinterpret_cast<const void*>(uintptr_t(from)), bytes);
  *done = left ? 0 : count;
  return left ? VPI_FAIL : VPI_SUCCESS;
}

u32 all_ones(u32 size) { return size == 1 ? 0xff : size == 2 ? 0xffff : 0xffffffff; }

int get_element(u32 addr, u32 size, u32* value) {
  if (size == 2) {
    u16 v = 0;
    int r = _V_vpi_vmgetword(addr, &v);
    *value = v;
    return r;
  }
  if (size == 4) return _V_vpi_vmgetdword(addr, value);
  u8 v = 0;
  int r = _V_vpi_vmgetbyte(addr, &v);
  *value = v;
  return r;
}

int put_element(u32 addr, u32 size, u32 value) {
  if (size == 2) return _V_vpi_vmputword(addr, u16(value));
  if (size == 4) return _V_vpi_vmputdword(addr, value);
  return _V_vpi_vmputbyte(addr, u8(value));
}

// Callers add the step as u32, where wrapping does the subtraction: a word transfer going down
// adds 0xfffffffe, which is minus 2.
s32 step_of(const devrequest& r) { return r.dv_devflags & DVF_DIRECTION ? -s32(r.dv_size) : s32(r.dv_size); }

}  // namespace

int _V_vpi_copyin(const devrequest* r, u32 from, u32 to, u32 size, u32 count, u32* done) {
  return block_copy(r, from, to, size, count, done, false);
}

int _V_vpi_copyout(const devrequest* r, u32 from, u32 to, u32 size, u32 count, u32* done) {
  return block_copy(r, from, to, size, count, done, true);
}

int _V_direct_io(devrequest* r, void*) {
  u16 port = u16(r->dv_port);
  bool guest = r->dv_devflags & DVF_UV_ADDR;
  u32 size = r->dv_size == 2 || r->dv_size == 4 ? r->dv_size : 1;
  if (r->dv_cmd == DV_IN) {
    u32 value = size == 4 ? inl(port) : size == 2 ? inw(port) : inb(port);
    if (guest) {
      _V_guest_copy_out(r->dv_ioaddr, &value, size);  // a store that fails is dropped
    } else {
      std::memcpy(reinterpret_cast<void*>(uintptr_t(r->dv_ioaddr)), &value, size);
    }
    return VPI_SUCCESS;
  }
  u32 value = 0;
  if (guest) {
    // An unreadable source does not fail the request; the port receives all ones of the element's
    // width, 0xffff for a word.
    if (_V_guest_copy_in(&value, r->dv_ioaddr, size)) value = all_ones(size);
  } else {
    std::memcpy(&value, reinterpret_cast<const void*>(uintptr_t(r->dv_ioaddr)), size);
  }
  if (size == 4) outl(value, port);
  else if (size == 2) outw(u16(value), port);
  else outb(u8(value), port);
  return VPI_SUCCESS;
}

int _V_vpi_vmgetbyte(u32 addr, u8* out) { return vm_get(addr, out); }
int _V_vpi_vmgetword(u32 addr, u16* out) { return vm_get(addr, out); }
int _V_vpi_vmgetdword(u32 addr, u32* out) { return vm_get(addr, out); }
int _V_vpi_vmputbyte(u32 addr, u8 value) { return vm_put(addr, value); }
int _V_vpi_vmputword(u32 addr, u16 value) { return vm_put(addr, value); }
int _V_vpi_vmputdword(u32 addr, u32 value) { return vm_put(addr, value); }

vpistruct* _vddi_alloc_vpistr(vm86* p) {
  auto* v = static_cast<vpistruct*>(_vddi_getmem(p, sizeof(vpistruct), nullptr));
  if (v) *v = vpistruct{};
  return v;
}

devfunc* _vddi_add_vpi(vm86* p, const devfunc* range) {
  for (u32 i = 0; p->devsw_p && i < _V_max_io_ranges; ++i) {
    devfunc& e = p->devsw_p[i];
    if (e.df_vpistr) continue;
    e = *range;
    if (&e > p->devsw_end || !p->devsw_end) p->devsw_end = &e;
    ++p->devsw_count;
    return &e;
  }
  printk("<4>Vexal: _vddi_add_vpi table overflow\n");
  printk("<4>Vexal: Patch _V_max_io_ranges to be larger\n");
  return nullptr;
}

void _vddi_delete_vpi(devfunc* e) {
  // devsw_cache_p may still point here. holds() rejects a null descriptor, so the next dispatch
  // misses the cache and searches again.
  if (e) *e = devfunc{DF_FREE_PORT, DF_FREE_PORT, nullptr};
}

devfunc* _V_get_dfunc(vm86* p, u32 port) {
  for (u32 i = 0; p->devsw_p && i < _V_max_io_ranges; ++i)
    if (holds(p->devsw_p[i], port)) return &p->devsw_p[i];
  return nullptr;
}

// vpi_flags stays zero here, so the handler gets single elements unless the caller sets
// VPIF_BLOCKS on the returned descriptor.
vpistruct* _V_attach_range(vm86* p, vpi_fn handler, void* state, u32 lo, u32 hi) {
  vpistruct* v = _vddi_alloc_vpistr(p);
  if (!v) return nullptr;
  v->v_vpivmfunc = handler;
  v->v_vdev = state;
  v->owner = p;
  devfunc range{lo, hi, v};
  return _vddi_add_vpi(p, &range) ? v : nullptr;
}

int _V_add_default(vm86* p) {
  auto* sw = static_cast<devfunc*>(_vddi_getmem(p, s32(_V_max_io_ranges * sizeof(devfunc)), nullptr));
  if (!sw) return 0;
  // Entries count as free by their null descriptor, so the table is filled before it is published.
  // It has to be in place before the devices below are created, because _vddi_add_vpi finds no
  // entry while devsw_p is null.
  for (u32 i = 0; i < _V_max_io_ranges; ++i) _vddi_delete_vpi(&sw[i]);
  p->devsw_p = sw;
  p->devsw_end = nullptr;
  p->devsw_cache_p = nullptr;
  p->devsw_count = 0;
  return _V_get_8259_df(p) && _V_get_cmos_df(p);
}

void _V_call_vpi_exits(vm86* p) {
  for (u32 i = 0; p->devsw_p && i < _V_max_io_ranges; ++i) {
    vpistruct* v = p->devsw_p[i].df_vpistr;
    if (!v || !v->v_vpivmfunc) continue;
    // The notice goes out per table entry, not per device: a descriptor registered for four ranges
    // gets it four times, so handlers must tolerate repeats. Address 0 and count 0 mean there is
    // no data to touch.
    devrequest r{DV_EXIT, 0, 0, 1, 0, 0, v, p};
    v->v_vpivmfunc(&r, nullptr);
  }
}

int _V_vmnodev(devrequest* r, void*) {
  if (r->dv_cmd != DV_IN) return VPI_SUCCESS;
  // Only the element's bytes: the rest of the register stays.
  u32 ones = all_ones(r->dv_size);
  u8* at = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  for (u32 i = 0; i < 4 && (ones >> (8 * i)) & 0xff; ++i) at[i] = 0xff;
  return VPI_SUCCESS;
}

int _V_vpi_compat(vpi_fn handler, devrequest* r, void* regs) {
  s32 step = step_of(*r);
  u32 count = r->dv_count;
  if (!(r->dv_devflags & DVF_UV_ADDR)) {
    u32 addr = r->dv_ioaddr;
    r->dv_count = 1;
    int result = VPI_SUCCESS;
    for (u32 i = 0; i < count && result == VPI_SUCCESS; ++i, r->dv_ioaddr += u32(step))
      if (!handler(r, regs)) result = VPI_FAIL;
    r->dv_count = count;
    r->dv_ioaddr = addr;
    return result;
  }
  if (r->dv_cmd != DV_IN && r->dv_cmd != DV_OUT) return VPI_FAIL;
  u32 element = 0;
  devrequest one = *r;
  one.dv_count = 1;
  one.dv_devflags &= ~DVF_UV_ADDR;
  // The handler works on this local element and sees a kernel address, so single-element models
  // need no guest access of their own.
  one.dv_ioaddr = u32(reinterpret_cast<uintptr_t>(&element));
  u32 addr = r->dv_ioaddr;
  r->dv_count = 0;
  for (u32 i = 0; i < count; ++i, addr += u32(step)) {
    // For input, a zero is stored first to find a missing page before the device is read. Reading
    // can consume data, such as a queued scan code, and a restart after that would lose it; hence
    // a store that fails after the handler has run answers VPI_FAIL, not VPI_RESTART.
    int got = r->dv_cmd == DV_OUT ? get_element(addr, r->dv_size, &element) : put_element(addr, r->dv_size, 0);
    if (got != VPI_SUCCESS) return got;
    if (!handler(&one, regs)) return VPI_FAIL;
    if (r->dv_cmd == DV_IN && put_element(addr, r->dv_size, element) != VPI_SUCCESS) return VPI_FAIL;
    ++r->dv_count;
  }
  return VPI_SUCCESS;
}

bool _V_io_range_ok(u32 addr, u32 size, u32 count, bool down) {
  if (count == 0) return true;
  uint64_t bytes = uint64_t(size) * count;
  // Going down, addr is the highest element, and the lowest must not pass below 0. Four words from
  // address 6 end at 0 and fit, since 6 + 2 >= 8; five would need 10 and are refused.
  if (down) return uint64_t(addr) + size <= VXL_GUEST_LIMIT && uint64_t(addr) + size >= bytes;
  return uint64_t(addr) + bytes <= VXL_GUEST_LIMIT;
}

int _V_port_dispatch(vm86* p, devrequest* r, void* regs) {
  if ((r->dv_devflags & DVF_UV_ADDR) &&
      !_V_io_range_ok(r->dv_ioaddr, r->dv_size, r->dv_count, r->dv_devflags & DVF_DIRECTION))
    return VPI_FAIL;
  devfunc* e = p->devsw_cache_p;
  if (!e || !holds(*e, r->dv_port)) {
    e = _V_get_dfunc(p, r->dv_port);
    if (e) p->devsw_cache_p = e;
  }
  r->dv_vm86p = p;
  r->dv_vpistr = e ? e->df_vpistr : nullptr;
  if (e) {
    vpistruct* v = e->df_vpistr;
    u32 count = r->dv_count, addr = r->dv_ioaddr;
    int result = (v->vpi_flags & VPIF_BLOCKS) ? v->v_vpivmfunc(r, regs) : _V_vpi_compat(v->v_vpivmfunc, r, regs);
    if (result != VPI_FAIL) return result;
    // A device that cannot serve the access leaves the rest to the default.
    u32 done = (r->dv_devflags & DVF_UV_ADDR) && r->dv_count < count ? r->dv_count : 0;
    // If an upward guest transfer of 8 bytes fails after 3, the default handles the 5 left from
    // addr + 3, and dv_count ends as 5 + 3 = 8. An unchanged dv_count is taken as nothing done, so
    // the default starts at the first element.
    r->dv_ioaddr = addr + done * u32(step_of(*r));
    r->dv_count = count - done;
    r->dv_vpistr = nullptr;
    int rest = _V_vpi_compat(_V_vmnodev, r, regs);
    r->dv_count += done;
    r->dv_ioaddr = addr;
    return rest;
  }
  return _V_vpi_compat(_V_vmnodev, r, regs);
}

int _V_set_vm86_vpi(vm86* p, u32 zero, u32 port) {
  if (zero) return EINVAL;
  devfunc* e = _V_get_dfunc(p, port);
  if (!e) return ESRCH;
  // The server device can be chosen once; a later call gets EPERM even for the same port.
  if (p->v_svrdev) return EPERM;
  p->v_svrdev = e->df_vpistr;
  return 0;
}
