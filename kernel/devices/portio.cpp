// Port instructions of the guest: IN and OUT, and string I/O element blocks
// with the 64 KB wrap of real-mode addressing, handed to the device switch.
#include <hk/kernel.h>
#include <hk/nxe.h>
#include <hk/uaccess.h>

#include "iomon.h"
#include "memory/guest_contexts.h"
#include "memory/guest_copy.h"
#include "memory/guest_pagewalk.h"

// Turns trapped port instructions into devrequests for _V_port_dispatch, or for the host's real
// ports when a string instruction runs in direct mode. _V_iomon works on 16-bit IP, index and
// count registers with prefixes already collected in io_prefixes, while _V_pmiomon decodes its own
// bytes and uses the full 32-bit registers. Both return 1 once the registers are settled and 0 to
// leave the instruction unhandled. After a partial transfer the registers advance by the finished
// elements before a page fault goes to the guest, so that repeating the instruction continues
// instead of starting over.
u32 _V_cnt_pmiomon_restart;

namespace {

constexpr u32 EFLAGS_DF = 0x400;

bool fetch_byte(u32 addr, u8* out) { return !_V_guest_copy_in(out, addr, 1); }

bool guest_paging(const vm86* p) { return p && (p->vm86_mode & VM86MD_PAGING); }

// The instruction starts again at its first prefix once the guest has the page.
void back_over_prefixes(nxe_regs* r, const io_prefixes* px) {
  // Only the low half moves: ip 0x0001 with two prefixes goes back to 0xffff, and the upper half
  // of eip stays.
  u32 n = px ? px->count : 0;
  r->eip = (r->eip & 0xffff0000u) | ((r->eip - n) & 0xffff);
}

bool has_prefix(const io_prefixes* px, u8 b) {
  // The scan is bounded by the array as well as by count, so a count larger than the stored bytes
  // can't read past them. A null px means no prefixes.
  for (u32 i = 0; px && i < px->count && i < sizeof px->bytes; ++i)
    if (px->bytes[i] == b) return true;
  return false;
}

u32 operand_bytes(const io_prefixes* px) {
  bool wide = false;
  for (u32 i = 0; px && i < px->count && i < sizeof px->bytes; ++i)
    if (px->bytes[i] == 0x66) wide = !wide;
  return wide ? 4 : 2;
}

// The segment of OUTS's source: DS unless a segment prefix names another (the last one wins).
u32 source_segment(const nxe_regs* r, const io_prefixes* px) {
  u32 seg = r->v86_ds;
  for (u32 i = 0; px && i < px->count && i < sizeof px->bytes; ++i) {
    switch (px->bytes[i]) {
      case 0x26: seg = r->v86_es; break;
      case 0x2e: seg = r->cs; break;
      case 0x36: seg = r->ss; break;
      case 0x3e: seg = r->v86_ds; break;
      case 0x64: seg = r->v86_fs; break;
      case 0x65: seg = r->v86_gs; break;
      default: break;
    }
  }
  return seg & 0xffff;
}

// The upper half survives and the low half wraps, as 16-bit code expects: 0xffff plus 1 gives 0.
void set_low16(u32* reg, u32 value) { *reg = (*reg & 0xffff0000u) | (value & 0xffff); }
void advance_ip(nxe_regs* r, u32 n) { set_low16(&r->eip, r->eip + n); }

int wrap_failure(const nxe_regs* r) {
  printk("<4>Vexal _V_iomon wrap failure.\n");
  printk("<4>  cs:ip = %x:%x, port=%x\n", r->cs, r->eip, r->edx & 0xffff);
  return 0;
}

// Bit 0 of the opcode selects the operand size over a byte and bit 1 selects OUT. For example,
// 0xe6 is a byte OUT to an immediate port, and 0xed a wide IN from the port in DX.
int in_out(vm86* p, u8 opcode, u32 opcode_addr, nxe_regs* r, const io_prefixes* px) {
  bool immediate = opcode <= 0xe7;
  u32 port;
  if (immediate) {
    u8 b;
    if (!fetch_byte(opcode_addr + 1, &b)) return _V_vm86_insfetch_fault(r, px, opcode_addr + 1);
    port = b;
  } else {
    port = r->edx & 0xffff;
  }
  u32 size = (opcode & 1) ? operand_bytes(px) : 1;
  u32 cmd = (opcode & 2) ? DV_OUT : DV_IN;
  // The data address is the saved eax itself, without DVF_UV_ADDR, so an IN lands directly in the
  // guest's register.
  devrequest req{cmd, u32(reinterpret_cast<uintptr_t>(&r->eax)), port, size, 1, 0, nullptr, nullptr};
  if (!_V_port_dispatch(p, &req, r)) return 0;
  advance_ip(r, immediate ? 2 : 1);
  return 1;
}

// A pass on the host's real ports, element by element.
int direct_pass(devrequest* req, nxe_regs* r) {
  // The direction matters to the check because a downward pass covers addresses below dv_ioaddr.
  if (!_V_io_range_ok(req->dv_ioaddr, req->dv_size, req->dv_count, req->dv_devflags & DVF_DIRECTION)) return VPI_FAIL;
  return _V_vpi_compat(_V_direct_io, req, r);
}

// Splits the transfer where the 16-bit index wraps, so that each request covers one contiguous
// stretch. Upward bytes from index 0xfff0 with 0x20 left go as 0x10 elements, then 0x10 more from
// index 0.
int string_io(vm86* p, int mode, u8 opcode, nxe_regs* r, const io_prefixes* px) {
  bool input = opcode <= 0x6d;
  u32 size = (opcode & 1) ? operand_bytes(px) : 1;
  bool down = r->eflags & EFLAGS_DF;
  bool rep = has_prefix(px, 0xf3) || has_prefix(px, 0xf2);
  u32 remaining = rep ? (px->repcount & 0xffff) : 1;
  u32* index_reg = input ? &r->edi : &r->esi;
  // INS stores through ES whatever segment prefix is present; only OUTS honours an override.
  u32 seg = input ? (r->v86_es & 0xffff) : source_segment(r, px);
  while (remaining) {
    u32 index = *index_reg & 0xffff;
    u32 pass = remaining;
    if (!down && index + size * remaining > 0x10000) {
      // A misaligned index would put one element across the segment end, which no split into whole
      // elements can express.
      if (index % size) return wrap_failure(r);
      pass = (0x10000 - index) / size;
    } else if (down && index / size + 1 < remaining) {
      if (index % size) return wrap_failure(r);
      // Index 0 still holds an element, hence the 1: words down from index 4 fit three times, at
      // 4, 2 and 0, and the next index is 0xfffe.
      pass = index / size + 1;
    }
    u32 start = _V_dos_base + seg * 16 + index;
    devrequest req{input ? DV_IN : DV_OUT, start, r->edx & 0xffff, size, pass,
                   DVF_UV_ADDR | (down ? DVF_DIRECTION : 0u), nullptr, p};
    int result = mode == IOMON_DIRECT ? direct_pass(&req, r) : _V_port_dispatch(p, &req, r);
    if (result == VPI_FAIL) return 0;
    // dv_count comes back as the number of elements done; the clamp keeps the registers from
    // moving beyond this pass.
    u32 done = req.dv_count < pass ? req.dv_count : pass;
    set_low16(index_reg, down ? index - size * done : index + size * done);
    if (rep) set_low16(&r->ecx, r->ecx - done);
    if (result == VPI_RESTART) {
      u32 missing = down ? start - size * done : start + size * done;
      return _V_vm86_ioaddr_fault(r, px, missing, &req);
    }
    // A pass without progress would otherwise repeat forever.
    if (!done) return 0;
    remaining -= done;
  }
  advance_ip(r, 1);
  return 1;
}

}  // namespace

int _V_iomon(int mode, u8 opcode, u32 opcode_addr, nxe_regs* r, const io_prefixes* px) {
  vm86* p = static_cast<vm86*>(nxe_get_vm86p());
  if (!p || (mode != IOMON_DIRECT && mode != IOMON_DEVICES)) return 0;
  if ((opcode >= 0xe4 && opcode <= 0xe7) || opcode >= 0xec) return in_out(p, opcode, opcode_addr, r, px);
  if (opcode < 0x6c || opcode > 0x6f) return 0;
  return string_io(p, mode, opcode, r, px);
}

int _V_vm86_insfetch_fault(nxe_regs* r, const io_prefixes* px, u32 address) {
  if (!guest_paging(static_cast<vm86*>(nxe_get_vm86p()))) return 0;
  back_over_prefixes(r, px);
  _V_vpg_pgflt_to_win(r, address, 1, 0, 0);
  return 1;
}

int _V_vm86_ioaddr_fault(nxe_regs* r, const io_prefixes* px, u32 address, const devrequest* req) {
  if (!guest_paging(static_cast<vm86*>(nxe_get_vm86p()))) return 0;
  back_over_prefixes(r, px);
  // An IN stores into guest memory, so its fault is reported as a write.
  _V_vpg_pgflt_to_win(r, address, req->dv_size, req->dv_cmd == DV_IN, 0);
  return 1;
}

// Decoding starts one byte after eip, and length counts that first byte too. Byte transfers and
// the 0x66 forms, which move words here, are accepted; anything else returns 0 with the registers
// untouched.
int _V_pmiomon(nxe_regs* r) {
  vm86* p = static_cast<vm86*>(nxe_get_vm86p());
  u8 op[2];
  if (!p || _V_guest_copy_in(op, r->eip + 1, 2)) return 0;
  u32 size, length;
  if (op[0] == 0x6c || op[0] == 0x6e) {
    size = 1, length = 2;
  } else if (op[0] == 0x66 && (op[1] == 0x6d || op[1] == 0x6f)) {
    size = 2, length = 3;
  } else {
    return 0;
  }
  // Downward transfers are the emulator's.
  if (r->eflags & EFLAGS_DF) return 0;
  bool input = (op[0] == 0x6c) || (op[1] == 0x6d && op[0] == 0x66);
  u32 port = r->edx & 0xffff;
  if (!_V_get_dfunc(p, port)) return 0;
  u32* addr_reg = input ? &r->edi : &r->esi;
  devrequest req{input ? DV_IN : DV_OUT, *addr_reg, port, size, r->ecx, DVF_UV_ADDR, nullptr, nullptr};
  int result = _V_port_dispatch(p, &req, r);
  if (result == VPI_FAIL) return 0;
  u32 done = req.dv_count < r->ecx ? req.dv_count : r->ecx;
  *addr_reg += size * done;
  r->ecx -= done;
  if (result == VPI_RESTART) {
    ++_V_cnt_pmiomon_restart;
    // eip has not moved yet, while the index and ecx already exclude the finished elements.
    if (!guest_paging(p)) return 0;
    // The guest's page fault on the first element not done; the guest repeats the rest.
    _V_vpg_pgflt_to_win(r, *addr_reg, size, input, (r->cs & 3) != 3);
    return 1;
  }
  r->eip += length;
  return 1;
}
