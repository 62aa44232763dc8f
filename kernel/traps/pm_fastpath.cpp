// General-protection faults of protected-mode code in the VM process: the
// emulator's int 0x22, and the guest's CLI, STI, port I/O, LIDT, INVLPG,
// control registers, CLTS and patched HLT points, done in place against the
// session's virtual state. Everything else goes to the dispatcher (and so to
// the emulator) as trap 13.
//
// Segments: the descriptors the module can read are the host's flat ones
// (selectors.cpp), the emulator's own code and stack selectors, which are
// flat as well, and the guest's GDT selectors at rings 2 and 3 as the
// emulator keeps the guest's GDT; code or data behind any other selector
// takes the default path.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/cpu_regs.h"
#include "core/session.h"
#include "devices/iomon.h"
#include "devices/pic.h"
#include "em_kfuncs.h"
#include "guest_segments.h"
#include "handover/em_entry.h"
#include "handover/em_setup.h"
#include "handover/hlt_patches.h"
#include "memory/guest_contexts.h"
#include "memory/guest_copy.h"
#include "pm_fastpath.h"
#include "trap_dispatch.h"
#include "trap_stubs.h"
#include "v86/deliver.h"
#include "v86/iobmap.h"
#include "v86/v86mon.h"
#include "v86/vm_sleep.h"

// Decodes the instruction at the faulting CS:EIP and either carries it out against the session's
// virtual flags and control registers or passes the trap on. _V_do_pmchecks picks a handler by the
// first opcode byte, while _V_pm_iret serves the separate IRET trap. The handlers share v_flags,
// which holds the guest's own IF and IOPL while r->eflags holds the real ones, and v_cr0, the
// guest's view of CR0. EIP moves past an instruction only once it is handled, because the fallback
// through _V_pmdefault must find it still unexecuted. Every path ends in one exit call, such as
// return_now, finish or gp_to_guest.
int _V_sti_chk_ints = 1;
// A second DX value that do_rep accepts besides the fixed kPacketPort.
u16 _V_vne_dport;

namespace {

constexpr u8 kCli = 0xfa, kSti = 0xfb, kHlt = 0xf4, kPushf = 0x9c, kPopf = 0x9d, kInt = 0xcd, kInt3 = 0xcc;
constexpr u32 kPacketPort = 0x600;
constexpr u16 kPacketCs = 0x2a;
constexpr u32 kPacketDsIndex = 0x30;
// Real flags that a patched PUSHF may show the guest. The cleared bits, 0x67200, include IF
// (0x200), IOPL (0x3000) and NT (0x4000); their real values serve the host, so the image takes the
// guest's from v_flags instead.
constexpr u32 kGuestFlagsKept = 0xfff98dff;
// The masks split the low 16 flag bits without overlap: 0xf22a | 0x0dd5 = 0xffff. IF, IOPL and NT
// lie in the kept half, so popped values for them reach v_flags at most, while the arithmetic
// flags, TF and DF go to the processor.
constexpr u32 kPopfKept = 0xf22a, kPopfTaken = 0x0dd5;
// The CR0 bits a guest write may change in place; a change in any other bit sends the MOV to the
// default path.
constexpr u32 kCr0Soft = CR0_MP | CR0_EM | CR0_TS;
constexpr u32 kMaxHltChain = 1200;  // the emulator's pool of patch records

u32 rpl(u32 selector) { return selector & 3; }
// The guest's virtual IOPL as a number from 0 to 3: flags of 0x3202 give 3. The real IOPL in
// r->eflags plays no part.
u32 viopl(const vm86* p) { return (p->v_flags & VF_IOPL) >> 12; }

// The copy routines return zero on success; these wrappers turn that into true, so that calls can
// be chained with && and ||.
bool read_user(u32 linear, void* out, u32 n) { return !_V_guest_copy_in(out, linear, n); }
bool write_user(u32 linear, const void* in, u32 n) { return !_V_guest_copy_out(linear, in, n); }

// False means 16-bit code or a CS that cannot be resolved. _V_do_pmchecks has already fetched a
// byte through the same CS, so there it means 16-bit.
bool code_big(const vm86* p, const nxe_regs* r) {
  guest_seg cs;
  return _V_seg_of(p, r->cs, &cs) && cs.big;
}

// Indexed by the x86 register number, of which only the low three bits count, so a whole ModRM
// byte may be passed. Number 4, ESP, gives null, and callers must test for it before use.
u32* reg_of(nxe_regs* r, u32 index) {
  u32* const regs[8] = {&r->eax, &r->ecx, &r->edx, &r->ebx, nullptr, &r->ebp, &r->esi, &r->edi};
  return regs[index & 7];
}

// Exits of the paths.
void return_now(nxe_regs* r) { nxe_process_trapret(r); }

// Raises trap 1 in place of the general-protection fault, for an instruction that was emulated
// with TF set: the processor never completed it and so raised no step trap of its own.
void single_step(nxe_regs* r) {
  _V_set_trapno(r, 1);
  if (_V_vm86_trap(r) == VXL_TRAP_DONE) {
    _V_trap_return(r);
  } else {
    _V_give_to_host(r);
  }
}

// Pending work when some is due, else the single-step trap when TF is set.
void finish(vm86* p, nxe_regs* r) {
  // Pending work is looked at first, so with both due the step trap is not raised here.
  if (p->v_irbits & VI_CHECK_THESE) {
    _V_trap_return(r);
  } else if (r->eflags & EFL_TF) {
    single_step(r);
  } else {
    return_now(r);
  }
}

// For instructions the guest's privilege level forbids. EIP must still point at the instruction,
// since the guest's handler expects the address of the faulting one; if delivery does not return
// 0, the default path takes the same fault.
void gp_to_guest(nxe_regs* r) {
  if (_V_pm_win_gpfault(r) == 0) {
    _V_trap_return(r);
  } else {
    _V_pmdefault(r);
  }
}

// CLI and STI.
void do_cli(vm86* p, nxe_regs* r) {
  // Guest privilege 0 runs at ring 2, so rings below 3 count as the guest's system and need no
  // IOPL check. Ring 3 needs a virtual IOPL of 3 or gets the fault.
  if (rpl(r->cs) != 3) {
    r->eip += 1;
    p->v_flags &= ~u32(VF_IF);
    return_now(r);
    return;
  }
  if (viopl(p) != 3) {
    gp_to_guest(r);
    return;
  }
  // Taken before IF is cleared below, because the stack correction depends on whether the guest
  // had interrupts off before this CLI.
  u32 old = p->v_flags;
  u8 before;
  bool after_pushf = _V_code_bytes(p, r, -1, &before, 1) && before == kPushf;
  r->eip += 1;
  p->v_flags &= ~u32(VF_IF);
  guest_seg ss;
  // The usual PUSHF, CLI pair would save an IF that is on although the guest's was off, and the
  // later POPF would then wrongly enable interrupts. When the old virtual IF was on, the image is
  // already right and stays.
  if (after_pushf && !(old & VF_IF) && _V_seg_of(p, r->ss, &ss)) {
    // PUSHF stored the real IF, which is always set for guest code.
    u32 at = ss.base + (ss.big ? r->esp : (r->esp & 0xffff));
    u16 pushed;
    // The word is changed only if it equals the low half of the current real flags, a sign that it
    // is the PUSHF image. A pushed 0x7246 becomes 0x7046. A failed read or write is ignored and
    // CLI still counts as done.
    if (read_user(at, &pushed, 2) && pushed == u16(r->eflags)) {
      pushed = u16(pushed & ~VF_IF);
      write_user(at, &pushed, 2);
    }
  }
  if (r->eflags & EFL_TF) {
    single_step(r);
  } else {
    return_now(r);
  }
}

void do_hlt(vm86* p, nxe_regs* r);

// At rings below 3, a following HLT is handled at once, which saves a second fault; otherwise
// _V_sti_chk_ints decides whether pending work is checked now. At ring 3 only the step trap is
// considered and pending work is not checked here.
void do_sti(vm86* p, nxe_regs* r) {
  if (rpl(r->cs) != 3) {
    r->eip += 1;
    p->v_flags |= VF_IF;
    p->sti_ip = r->eip;
    u8 next;
    if (_V_code_bytes(p, r, 0, &next, 1) && next == kHlt) {
      // EIP already points at the HLT, so if do_hlt falls back, the emulator sees the HLT alone
      // and the STI stays done.
      do_hlt(p, r);
    } else if (_V_sti_chk_ints) {
      finish(p, r);
    } else {
      return_now(r);
    }
    return;
  }
  if (viopl(p) != 3) {
    gp_to_guest(r);
    return;
  }
  r->eip += 1;
  p->v_flags |= VF_IF;
  if (r->eflags & EFL_TF) {
    single_step(r);
    return;
  }
  p->sti_ip = r->eip;
  return_now(r);
}

// Port instructions.
enum class port_class { guest_gp, virtualize, direct };

// One bit per port, lowest bit first: port 0x3f9 is bit 1 of byte 0x7f. An unreadable byte sets
// *faulted and returns false, so the caller must test both results.
bool bitmap_bit_set(u32 linear_map, u32 port, bool* faulted) {
  u8 b;
  *faulted = !read_user(linear_map + port / 8, &b, 1);
  return !*faulted && (b & (1 << (port & 7)));
}

// The guest's own I/O bitmap is consulted first, and only for ring 3 code without IOPL 3; a
// win_iobmap of 0xffffffff skips it. A port past its maximum, a zero map address or an unreadable
// byte counts as denied. What passes is then sorted by the session's own map into virtual and
// direct access.
port_class classify(vm86* p, const nxe_regs* r, u32 port, u32 size) {
  if (rpl(r->cs) == 3 && viopl(p) != 3 && p->win_iobmap != 0xffffffffu) {
    bool faulted = false;
    if (port > p->win_iobmmax || !p->win_iobmap || bitmap_bit_set(p->win_iobmap, port, &faulted) || faulted)
      return port_class::guest_gp;
  }
  return _V_chk_vxliobmap(p, port, size) ? port_class::virtualize : port_class::direct;
}

// length counts the whole instruction, a 0x66 prefix included.
void do_port(vm86* p, nxe_regs* r, u8 opcode, u32 length, u32 size) {
  u32 port = r->edx & 0xffff;
  // Opcodes up to 0xe7 carry the port in their last byte; the others, from 0xec up, use DX.
  if (opcode <= 0xe7) {
    u8 imm;
    if (!_V_code_bytes(p, r, s32(length) - 1, &imm, 1)) {
      _V_pmdefault(r);
      return;
    }
    port = imm;
  }
  port_class c = classify(p, r, port, size);
  if (c == port_class::guest_gp) {
    gp_to_guest(r);
    return;
  }
  // Bit 1 of the opcode tells the direction: 0xe4 and 0xec read, 0xe6 and 0xee write. The request
  // points at the saved EAX, so input lands directly in the register frame.
  u32 cmd = (opcode & 2) ? DV_OUT : DV_IN;
  devrequest req{cmd,  u32(reinterpret_cast<uintptr_t>(&r->eax)), port, size, 1,
                 (r->eflags & EFL_DF) ? DVF_DIRECTION : 0u, nullptr, p};
  if (c == port_class::direct) {
    _V_direct_io(&req, r);
    r->eip += length;
    return_now(r);
    return;
  }
  u32 eip = r->eip;
  // The dispatcher runs with EIP already past the instruction. On VPI_FAIL the saved value is put
  // back, or the emulator would skip the access.
  r->eip += length;
  if (_V_port_dispatch(p, &req, r) == VPI_FAIL) {
    // The emulator performs the access itself.
    r->eip = eip;
    _V_pmdefault(r);
    return;
  }
  finish(p, r);
}

// REP INSB/OUTSB/INSW/OUTSW of the packet driver's flat code.
void do_rep(vm86* p, nxe_regs* r) {
  u8 op[3];
  bool byte_form = _V_code_bytes(p, r, 1, op, 1) && (op[0] == 0x6e || op[0] == 0x6c);
  bool word_form = !byte_form && _V_code_bytes(p, r, 1, op, 2) && op[0] == 0x66 && (op[1] == 0x6f || op[1] == 0x6d);
  u32 dx = r->edx & 0xffff;
  // CS must match with its privilege bits, while the mask 0xf8 drops those of DS, so a DS of 0x33
  // matches 0x30. Anything else, or a refusal by _V_pmiomon, takes the default path.
  if ((byte_form || word_form) && (dx == kPacketPort || dx == _V_vne_dport) && (r->cs & 0xffff) == kPacketCs &&
      (r->ds & 0xf8) == kPacketDsIndex && _V_pmiomon(r)) {
    _V_trap_return(r);
    return;
  }
  _V_pmdefault(r);
}

// INT n and INT3.
void do_int(vm86* p, nxe_regs* r, u8 vector) {
  // Vectors 0x22 and 0x80 have their special meaning only from the emulator's own code segment;
  // from guest code they are delivered like other software interrupts.
  bool emulator = _V_from_emulator(p, r);
  if (vector == 0x22 && emulator) {
    // The call itself moves EIP past the two-byte INT before it serves the function, so nothing is
    // added here; a resume then replaces EIP altogether.
    _V_vxlpmkfunc(r);
    _V_trap_return(r);
    return;
  }
  if (vector == 0x80 && emulator) {
    // The host's system-call gate is the emulator's to use directly; a call
    // that arrives here is the host's protection fault.
    _V_give_to_host(r);
    return;
  }
  if (vector == 0x41 || vector == 0x68) {
    _V_pmdefault(r);
    return;
  }
  r->error = 0;
  if (_V_pmenh_int2win(r, vector) == 0) {
    _V_trap_return(r);
  } else {
    _V_set_trapno(r, 13);
    _V_lf_pmdefault(r);
  }
}

void do_int3(vm86* p, nxe_regs* r) {
  if (!_V_from_emulator(p, r)) {
    _V_pmdefault(r);
    return;
  }
  // INT3 arrives here as a protection fault with EIP on the instruction, whereas a breakpoint trap
  // reports the address after it.
  r->eip += 1;
  _V_break_point(r);
}

// Two-byte opcodes: the guest system's privileged instructions.
bool lidt_operand(const nxe_regs* r, const u8* ins, u32* address, u32* length) {
  u32 disp32 = u32(ins[3]) | u32(ins[4]) << 8 | u32(ins[5]) << 16 | u32(ins[6]) << 24;
  switch (ins[2]) {
    case 0x1d: *address = disp32, *length = 7; return true;
    case 0x9b: *address = r->ebx + disp32, *length = 7; return true;
    case 0x5b: *address = r->ebx + u32(s32(int8_t(ins[3]))), *length = 4; return true;
    case 0x18: *address = r->eax, *length = 3; return true;
    default: return false;
  }
}

void do_lidt(vm86* p, nxe_regs* r, const u8* ins) {
  u32 address, length;
  guest_seg ds;
  u8 idtr[6];
  // The chain stops at the first failure, and EIP is still untouched then, so the emulator can
  // redo the whole LIDT. The six bytes are the table's 16-bit limit and 32-bit base, stored at
  // pm_emidtr rather than loaded into the processor.
  if (!lidt_operand(r, ins, &address, &length) || !_V_seg_of(p, r->ds, &ds) ||
      !read_user(ds.base + address, idtr, sizeof idtr) || !write_user(p->pm_emidtr, idtr, sizeof idtr)) {
    _V_pmdefault(r);
    return;
  }
  r->eip += length;
  return_now(r);
}

void do_mov_from_cr(vm86* p, nxe_regs* r, u8 modrm) {
  u32* dst = reg_of(r, modrm);
  u32 cr = (modrm >> 3) & 7;
  const u32 values[4] = {p->v_cr0, 0, p->v_cr2, p->v_cr3};
  // CR1 and numbers above 3 are turned away before values[] is indexed, and so is ESP as the
  // target.
  if (!dst || cr > 3 || cr == 1) {
    _V_pmdefault(r);
    return;
  }
  *dst = values[cr];
  r->eip += 3;
  return_now(r);
}

void do_mov_to_cr(vm86* p, nxe_regs* r, u8 modrm) {
  const u32* src = reg_of(r, modrm);
  u32 cr = (modrm >> 3) & 7;
  if (src && cr == 3 && *src == p->v_cr3) {
    // A reload of the same directory: the guest's TLB flush.
    _V_flush_win_tlb(p, 0);
    r->eip += 3;
    finish(p, r);
    return;
  }
  // The XOR leaves just the bits that would change. From 0x11 to 0x19 only TS (8) differs, so the
  // write is done here; switching paging or protection goes to the emulator.
  if (!src || cr != 0 || ((*src ^ p->v_cr0) & ~kCr0Soft)) {
    _V_pmdefault(r);
    return;
  }
  u32 value = *src;
  // The real TS is set only when the guest goes from neither TS nor EM to at least one of them, so
  // that its next coprocessor instruction traps. Clearing them changes v_cr0 alone.
  if ((p->v_eqp_byte & EQP_COPROC) && !(p->v_cr0 & (CR0_TS | CR0_EM)) && (value & (CR0_TS | CR0_EM)))
    _V_set_cr0_bits(CR0_TS);
  p->v_cr0 = value;
  r->eip += 3;
  finish(p, r);
}

void do_0f(vm86* p, nxe_regs* r) {
  u8 ins[7] = {};
  if (!_V_code_bytes(p, r, 0, ins, 2)) {
    _V_pmdefault(r);
    return;
  }
  bool emulated = ins[1] == 0x06 || ins[1] == 0x01 || ins[1] == 0x20 || ins[1] == 0x22;
  u32 length = ins[1] == 0x06 ? 2 : 3;
  // The second fetch asks for the third byte only where the opcode has one, so a CLTS in the last
  // two bytes of a segment still works.
  if (!emulated || !_V_code_bytes(p, r, 0, ins, length)) {
    _V_pmdefault(r);
    return;
  }
  if (ins[1] == 0x01) {
    // LIDT forms and INVLPG [EAX]; the other group-7 instructions are the emulator's.
    u32 op = (ins[2] >> 3) & 7;
    if (op != 3 && ins[2] != 0x38) {
      _V_pmdefault(r);
      return;
    }
  } else if ((ins[1] == 0x20 || ins[1] == 0x22) && (ins[2] & 0xc0) != 0xc0) {
    _V_pmdefault(r);
    return;
  }
  // Comes after the decoding, so ring 3 gets a fault only for the instructions recognised above;
  // the rest have already gone to the default path.
  if (rpl(r->cs) == 3) {
    gp_to_guest(r);
    return;
  }
  switch (ins[1]) {
    case 0x06:
      p->v_cr0 &= ~CR0_TS;
      r->eip += 2;
      finish(p, r);
      return;
    case 0x20:
      do_mov_from_cr(p, r, ins[2]);
      return;
    case 0x22:
      do_mov_to_cr(p, r, ins[2]);
      return;
    default:
      break;
  }
  if (ins[2] == 0x38) {
    // INVLPG [EAX]: the guest's mapping of that page goes.
    _V_unmap_winpg(p, r->eax & ~0xfffu, 1, 0);
    r->eip += 3;
    finish(p, r);
    return;
  }
  // The forms have 32-bit addresses, hence the test for 32-bit code. The fetch takes the exact
  // length of the short forms, so that one at the segment's end is not refused; unknown forms ask
  // for 7 bytes and are rejected by lidt_operand.
  if (!code_big(p, r) || !_V_code_bytes(p, r, 0, ins, ins[2] == 0x5b ? 4 : ins[2] == 0x18 ? 3 : 7)) {
    _V_pmdefault(r);
    return;
  }
  do_lidt(p, r, ins);
}

// HLT: a patch point plays the instruction it replaced.
bool find_patch(vm86* p, u32 eip, hlt_patch* found) {
  u32 bucket = u32(uintptr_t(p->pm_hpatchaddrs)) + (eip & p->pm_numhpatches) * u32(sizeof(hlt_bucket));
  p->pm_hpatchinsts = reinterpret_cast<u32*>(uintptr_t(bucket));
  hlt_bucket head;
  if (!_V_in_emulator(bucket, sizeof head) || !read_user(bucket, &head, sizeof head)) return false;
  u32 limit = head.count < kMaxHltChain ? head.count : kMaxHltChain;
  u32 link = bucket, at = head.first;
  // The smaller of the bucket's count and kMaxHltChain bounds the walk, so even a chain that loops
  // back on itself ends.
  for (u32 steps = 0; at && steps < limit; ++steps) {
    hlt_patch rec;
    if (!_V_in_emulator(at, sizeof rec) || !read_user(at, &rec, sizeof rec)) return false;
    if (rec.location == eip) {
      if (link != bucket) {
        // Most recently used first.
        u32 old_first = head.first;
        // Three writes move the record to the front. With A, B, C and a hit on C, B gets C's
        // successor, C points to A and the bucket to C, giving C, A, B.
        if (!write_user(link, &rec.next, 4) || !write_user(at, &old_first, 4) || !write_user(bucket, &at, 4))
          return false;
      }
      *found = rec;
      return true;
    }
    link = at;
    at = rec.next;
  }
  return false;
}

// Compares by subtraction so that a large sp cannot wrap. With limit 0xffff and 4 bytes, 0xfffc
// fits (3 >= 3) and 0xfffd does not. bytes must be at least 1.
bool stack_span(const guest_seg& ss, u32 sp, u32 bytes) {
  if (ss.expand_down) return true;
  return sp <= ss.limit && ss.limit - sp >= bytes - 1;
}

// The code segment sets the operand size and the stack segment the pointer width, so the two can
// differ. A stack pointer below the operand size is refused rather than wrapped. ESP changes only
// after the write succeeded, so on false the emulator can start afresh.
bool do_patched_pushf(vm86* p, nxe_regs* r) {
  guest_seg cs, ss;
  if (!_V_seg_of(p, r->cs, &cs) || !_V_seg_of(p, r->ss, &ss)) return false;
  u32 size = cs.big ? 4 : 2;
  u32 sp = ss.big ? r->esp : (r->esp & 0xffff);
  if (sp < size) return false;
  u32 new_sp = sp - size;
  if (!stack_span(ss, new_sp, size)) return false;
  u32 image = (r->eflags & kGuestFlagsKept) | (p->v_flags & V_VFLAGBITS);
  if (!write_user(ss.base + new_sp, &image, size)) return false;
  // A 16-bit stack changes SP alone: ESP 0x12340100 less 2 becomes 0x123400fe.
  r->esp = ss.big ? new_sp : ((r->esp & 0xffff0000u) | new_sp);
  return true;
}

bool do_patched_popf(vm86* p, nxe_regs* r) {
  guest_seg cs, ss;
  if (!_V_seg_of(p, r->cs, &cs) || !_V_seg_of(p, r->ss, &ss)) return false;
  u32 size = cs.big ? 4 : 2;
  u32 sp = ss.big ? r->esp : (r->esp & 0xffff);
  if (!stack_span(ss, sp, size)) return false;
  u32 popped = 0;
  if (!read_user(ss.base + sp, &popped, size)) return false;
  // A 16-bit POPF leaves the upper half of the virtual flags as it was.
  u32 value = cs.big ? popped : ((p->v_flags & 0xffff0000u) | (popped & 0xffff));
  // A change of NT changes the task nesting the emulator keeps.
  if ((value ^ p->v_flags) & VF_NT) return false;
  // As on a real processor, ring 3 cannot change IOPL, and can change IF only with IOPL 3. Neither
  // attempt faults; the old bits are simply put back.
  if (rpl(r->cs) == 3) {
    value = (value & ~u32(VF_IOPL)) | (p->v_flags & VF_IOPL);
    if (viopl(p) != 3) value = (value & ~u32(VF_IF)) | (p->v_flags & VF_IF);
  }
  p->v_flags = value & V_VFLAGBITS;
  r->eflags = (r->eflags & 0xffff0000u) | (r->eflags & kPopfKept) | (value & kPopfTaken) | EFL_NT;
  u32 new_sp = sp + size;
  r->esp = ss.big ? new_sp : ((r->esp & 0xffff0000u) | (new_sp & 0xffff));
  return true;
}

void do_hlt(vm86* p, nxe_regs* r) {
  hlt_patch rec;
  if (!p->pm_numhpatches || !find_patch(p, r->eip, &rec)) {
    _V_pmdefault(r);
    return;
  }
  switch (rec.opcode) {
    case kPushf: {
      if (!do_patched_pushf(p, r)) break;
      u8 next;
      // Running a following CLI here saves another fault. do_cli then finds the HLT patch, not
      // PUSHF, before it and leaves the stack alone, which is right because the image already
      // carries the virtual IF.
      bool cli_follows = code_big(p, r) && _V_code_bytes(p, r, 1, &next, 1) && next == kCli;
      r->eip += 1;
      if (cli_follows) {
        do_cli(p, r);
      } else {
        return_now(r);
      }
      return;
    }
    case kPopf:
      if (!do_patched_popf(p, r)) break;
      r->eip += 1;
      return_now(r);
      return;
    case kHlt:
      // Moved before the sleep, so that an interrupt that ends it returns to the instruction after
      // the HLT.
      r->eip += 1;
      _V_f86_sleepvm86(p);
      finish(p, r);
      return;
    default:
      break;
  }
  _V_pmdefault(r);
}


// IRET of protected-mode code (the real NT is always set): false leaves it
// to the emulator.
bool stack_read(const guest_seg& ss, u32 sp, u32 offset, u32 size, u32* out) {
  *out = 0;
  return stack_span(ss, sp + offset, size) && read_user(ss.base + sp + offset, out, size);
}

// Changes both flag sets at once, so callers must have finished every check that can still refuse
// the IRET. The real NT stays set in either case, and VM follows to_v86 instead of the popped
// value.
void take_flags(vm86* p, nxe_regs* r, u32 popped, bool ring3, bool to_v86) {
  u32 value = popped;
  if (ring3) {
    value = (value & ~u32(VF_IOPL)) | (p->v_flags & VF_IOPL);
    if (viopl(p) != 3) value = (value & ~u32(VF_IF)) | (p->v_flags & VF_IF);
  }
  p->v_flags = value & V_VFLAGBITS;
  u32 low = (r->eflags & kPopfKept) | (value & kPopfTaken) | EFL_NT;
  r->eflags = (r->eflags & 0xffff0000u & ~u32(EFL_VM)) | low | (to_v86 ? u32(EFL_VM) : 0u);
}

bool iret_to_v86(vm86* p, nxe_regs* r, const guest_seg& ss, u32 sp) {
  if (rpl(r->cs) == 3 || !ss.big) return false;
  u32 w[9];
  // The nine doublewords are EIP, CS, EFLAGS, ESP, SS, ES, DS, FS and GS. All are read before any
  // register changes, so a fault halfway leaves the frame intact for the emulator.
  for (u32 i = 0; i < 9; ++i)
    if (!stack_read(ss, sp, 4 * i, 4, &w[i])) return false;
  if (w[0] >= 0xffff) return false;
  take_flags(p, r, w[2], false, true);
  r->eip = w[0], r->cs = w[1] & 0xffff;
  r->esp = w[3], r->ss = w[4] & 0xffff;
  r->v86_es = w[5] & 0xffff, r->v86_ds = w[6] & 0xffff, r->v86_fs = w[7] & 0xffff, r->v86_gs = w[8] & 0xffff;
  _V_vxl_to_vm86_mode(p);
  return true;
}

// The return must be one the host can run as the guest sees it: a nested
// task's return goes through its back link, and NT coming back from the
// stack would change the task nesting the emulator keeps; the new CS and SS
// must be segments the host holds as the guest's own descriptors say.
bool pm_iret(vm86* p, nxe_regs* r) {
  if (p->v_flags & VF_NT) return false;
  guest_seg ss, cs;
  if (!_V_seg_of(p, r->ss, &ss) || !_V_seg_of(p, r->cs, &cs)) return false;
  u32 sp = ss.big ? r->esp : (r->esp & 0xffff);
  u32 size = cs.big ? 4 : 2;
  u32 eip, sel, flags;
  if (!stack_read(ss, sp, 0, size, &eip) || !stack_read(ss, sp, size, size, &sel) ||
      !stack_read(ss, sp, 2 * size, size, &flags))
    return false;
  if (flags & EFL_NT) return false;
  if (cs.big && (flags & EFL_VM)) return iret_to_v86(p, r, ss, sp);
  // Setting bit 1 maps guest privilege 0 to ring 2 and leaves ring 3 alone: selector 0x08 becomes
  // 0x0a. A return to a more privileged ring is refused below.
  u32 new_cs = (sel & 0xffff) | 2, new_rpl = rpl(new_cs), cur_rpl = rpl(r->cs);
  if (new_rpl < cur_rpl) return false;
  guest_seg ncs;
  if (!_V_seg_held(p, new_cs, &ncs) || !ncs.code || ncs.dpl != new_rpl || eip > ncs.limit) return false;
  u32 new_ss = r->ss, new_sp = sp + 3 * size;
  // Only a return to an outer ring pops a stack pointer and SS. With 32-bit operands and ESP
  // 0x1000 they are read at 0x100c and 0x1010; at the same ring ESP just becomes 0x100c.
  if (new_rpl > cur_rpl) {
    u32 popped_sp, popped_ss;
    if (!stack_read(ss, sp, 3 * size, size, &popped_sp) || !stack_read(ss, sp, 4 * size, size, &popped_ss))
      return false;
    new_ss = (popped_ss & 0xffff) | 2;
    guest_seg nss;
    if (!_V_seg_held(p, new_ss, &nss) || rpl(new_ss) != new_rpl || nss.code || !nss.writable || nss.dpl != new_rpl)
      return false;
    new_sp = popped_sp;
  }
  if (!cs.big) flags = (p->v_flags & 0xffff0000u) | (flags & 0xffff);
  // From here on nothing can fail. The ring passed is that of the code doing the IRET, since its
  // privilege, not the target's, decides whether IOPL and IF may change.
  take_flags(p, r, flags, cur_rpl == 3, false);
  r->eip = eip;
  r->cs = new_cs;
  if (new_rpl > cur_rpl) {
    r->ss = new_ss;
    r->esp = new_sp;
  } else {
    r->esp = ss.big ? new_sp : ((r->esp & 0xffff0000u) | (new_sp & 0xffff));
  }
  return true;
}

}  // namespace

int _V_from_emulator(const vm86* p, const nxe_regs* r) {
  return rpl(r->cs) == 1 && (r->cs & 0xffff) == p->v_emcs_pm;
}

void _V_pmdefault(nxe_regs* r) {
  _V_set_trapno(r, 13);
  _V_lf_pmdefault(r);
}

// Leaves the trap number as the caller set it, which lets _V_pm_iret hand on trap 10 where
// _V_pmdefault would make it 13.
void _V_lf_pmdefault(nxe_regs* r) {
  if (_V_vm86_trap(r) == VXL_TRAP_DONE) {
    _V_trap_return(r);
  } else {
    _V_vm86_trap_failure(r);
  }
}

void _V_do_pmchecks(nxe_regs* r) {
  vm86* p = _V_regbase_session(r);
  if (!rpl(r->cs)) {
    _V_km_gptrap(r);
    return;
  }
  // Matches rings 2 and 3, the guest's, and leaves out the emulator at ring 1. The real NT makes
  // an IRET in that code trap, so that _V_pm_iret can serve it.
  if (r->cs & 2) r->eflags |= EFL_NT;
  u8 op[2] = {};
  if (!_V_code_bytes(p, r, 0, op, 1)) {
    _V_pmdefault(r);
    return;
  }
  // The second byte may lie past the segment's end, which is no error for one-byte instructions
  // such as CLI; cases that need it test two.
  bool two = _V_code_bytes(p, r, 0, op, 2);
  bool big = code_big(p, r);
  switch (op[0]) {
    case kCli: do_cli(p, r); return;
    case kHlt: do_hlt(p, r); return;
    case kSti: do_sti(p, r); return;
    case kInt:
      if (two) {
        do_int(p, r, op[1]);
        return;
      }
      break;
    case 0x0f: do_0f(p, r); return;
    case 0xe4: case 0xe6: do_port(p, r, op[0], 2, 1); return;
    case 0xec: case 0xee: do_port(p, r, op[0], 1, 1); return;
    case kInt3: do_int3(p, r); return;
    case 0xe5: case 0xe7:
      // In 16-bit code these are word accesses. In 32-bit code they would move four bytes and go
      // to the default path, while a 0x66 prefix before 0xed or 0xef brings them back to two.
      if (!big) {
        do_port(p, r, op[0], 2, 2);
        return;
      }
      break;
    case 0xed: case 0xef:
      if (!big) {
        do_port(p, r, op[0], 1, 2);
        return;
      }
      break;
    case 0xf3: do_rep(p, r); return;
    case 0x66:
      if (two && big && (op[1] == 0xed || op[1] == 0xef)) {
        do_port(p, r, op[1], 2, 2);
        return;
      }
      break;
    default:
      break;
  }
  _V_pmdefault(r);
}

void _V_pm_iret(nxe_regs* r) {
  // Set before the attempt, since the fallback passes on whatever trap number is stored.
  _V_set_trapno(r, 10);
  vm86* p = _V_regbase_session(r);
  if (!pm_iret(p, r)) {
    _V_lf_pmdefault(r);
    return;
  }
  if (p->v_irbits & VI_HWINTS_SAVED) _V_reenable_ints(p, r);
  _V_trap_return(r);
}
