// Delivery of interrupts and exceptions through the IDT of the guest's own
// protected-mode system, from its virtual-8086 code and from its rings 2 and 3.
// Selectors are checked against the guest's GDT as the emulator keeps it;
// frames go only where the guest's own memory is, else the event goes to the
// emulator.
#include "deliver.h"
#include "handover/em_entry.h"
#include "handover/em_setup.h"
#include "v86guest.h"
#include "v86mon.h"

namespace {

// A descriptor taken apart.
struct dscr {
  u8 access;  // present, DPL, S, type
  bool big;   // D/B
  u32 base, limit;
  u32 low, high;
};

constexpr u8 kPresent = 0x80, kSegment = 0x10, kCode = 0x08, kConforming = 0x04, kExpandDown = 0x04,
             kWritable = 0x02;
constexpr u32 kGuestRpl = 2;

u32 dpl_of(u8 access) { return (access >> 5) & 3; }
// Guest privilege 0 runs at ring 2.
u32 ring_of(u32 dpl) { return (dpl | 2) & 3; }

bool get(u32 addr, void* out, u32 n) { return addr && v86_get(addr, out, n); }

dscr split(u32 low, u32 high) {
  dscr d{};
  d.low = low;
  d.high = high;
  d.access = u8(high >> 8);
  d.big = high & (1u << 22);
  d.base = (low >> 16) | (high & 0xff) << 16 | (high & 0xff000000u);
  d.limit = (low & 0xffff) | (high & 0xf0000);
  if (high & (1u << 23)) d.limit = d.limit << 12 | 0xfff;
  return d;
}

// The guest's descriptor of a selector, when it is one the processor would
// accept for LAR (present or not: the caller tests).
bool guest_dscr(const vm86* p, u32 sel, dscr* out) {
  table_image gdt;
  if ((sel & 0xfffc) == 0 || (sel & 4) || !get(p->pm_emgdtr, &gdt, sizeof gdt)) return false;
  u32 index = sel & 0xfff8;
  if (index + 7 > gdt.limit) return false;
  u32 w[2];
  if (!get(gdt.base + index, w, sizeof w)) return false;
  *out = split(w[0], w[1]);
  return out->access & kSegment;
}

bool code_segment(const dscr& d) { return (d.access & (kPresent | kSegment | kCode)) == (kPresent | kSegment | kCode); }
bool stack_segment(const dscr& d) {
  return (d.access & (kPresent | kSegment | kCode | kWritable)) == (kPresent | kSegment | kWritable);
}

// The frame of size bytes below top on the stack segment: its linear address,
// when it lies within the segment and in the guest's own memory.
bool frame_addr(const dscr& ss, u32 top, u32 size, u32* at) {
  if (top < size) return false;
  if (!(ss.access & kExpandDown) && top - 1 > ss.limit) return false;
  u32 lin = ss.base + top - size;
  if (lin < ss.base || lin + size < lin || lin + size > VXL_GUEST_LIMIT) return false;
  *at = lin;
  return true;
}

struct event {
  u32 vector;
  bool exception, has_error;
  u32 error;
};
event decode(u32 w) { return {w & 0xff, bool(w & INTW_EXCEPTION), bool(w & INTW_ERRCODE), w >> 16}; }

// The gate of the event, with a software interrupt through a gate the guest
// may not use turned into a general-protection fault; false when there is none.
bool find_gate(const vm86* p, event* e, u32 cpl, bool any_width, dscr* gate) {
  for (int pass = 0; pass < 2; ++pass) {
    table_image idt;
    if (!get(p->pm_emidtr, &idt, sizeof idt) || idt.limit < e->vector * 8 + 7) return false;
    u32 w[2];
    if (!get(idt.base + e->vector * 8, w, sizeof w)) return false;
    *gate = split(w[0], w[1]);
    u8 type = gate->access & 0x1f;
    bool ok = type == 0xe || type == 0xf || (any_width && (type == 6 || type == 7));
    if (!(gate->access & kPresent) || !ok) return false;
    if (e->exception || ring_of(dpl_of(gate->access)) >= cpl) return true;
    *e = {13, true, true, e->vector * 8 + 2};
  }
  return false;
}

u32 gate_sel(const dscr& g) { return g.low >> 16; }
u32 gate_offset(const dscr& g, bool wide) { return (g.low & 0xffff) | (wide ? g.high & 0xffff0000u : 0); }
bool interrupt_gate(const dscr& g) { return (g.access & 7) == 6; }
bool wide_gate(const dscr& g) { return g.access & 8; }

u32 frame_flags(const nxe_regs* r, const vm86* p) { return (r->eflags & 0xfff98dffu) | (p->v_flags & V_VFLAGBITS); }

// The ring-2 stack of the guest TSS: SS0 and ESP0.
bool ring0_stack(const vm86* p, u32* ss0, u32* esp0, dscr* ss, bool allow16) {
  tr_image tr;
  if (!get(p->pm_emtr, &tr, sizeof tr)) return false;
  bool wide = tr.type == 9 || tr.type == 0xb;
  bool narrow = tr.type == 1 || tr.type == 3;
  if (!(wide || (allow16 && narrow)) || tr.limit <= 8) return false;
  u32 sel = 0;
  if (wide) {
    u16 s;
    if (!get(tr.base + 4, esp0, 4) || !get(tr.base + 8, &s, 2)) return false;
    sel = s;
  } else {
    u16 sp, s;
    if (!get(tr.base + 2, &sp, 2) || !get(tr.base + 4, &s, 2)) return false;
    *esp0 = sp, sel = s;
  }
  *ss0 = (sel & ~3u) | kGuestRpl;
  if (!guest_dscr(p, *ss0, ss) || !stack_segment(*ss)) return false;
  if (!ss->big) *esp0 &= 0xffff;
  return wide ? ss->big : true;
}

bool write_frame(u32 at, const u32* words, u32 n, u32 unit) {
  for (u32 i = 0; i < n; ++i)
    if (!v86_put(at + i * unit, &words[i], unit)) return false;
  return true;
}

// From nested virtual-8086 mode; false when the emulator must take the event.
bool v86_to_guest(vm86* p, nxe_regs* r, event e) {
  dscr gate, cs, ss;
  if (!find_gate(p, &e, 3, false, &gate)) return false;
  u32 sel = gate_sel(gate);
  if (sel >= 0x8000 || !guest_dscr(p, sel, &cs) || !code_segment(cs) || ring_of(dpl_of(cs.access)) == 3) return false;
  u32 ss0, esp0, at;
  if (!ring0_stack(p, &ss0, &esp0, &ss, false)) return false;
  u32 words[10], n = 0;
  if (e.has_error) words[n++] = e.error;
  words[n++] = r->eip + (e.exception ? 0 : 2);
  const u32 rest[] = {r->cs, frame_flags(r, p), r->esp, r->ss, r->v86_es, r->v86_ds, r->v86_fs, r->v86_gs};
  for (u32 w : rest) words[n++] = w;
  if (!frame_addr(ss, esp0, n * 4, &at) || !write_frame(at, words, n, 4)) return false;
  r->ss = ss0;
  r->esp = esp0 - n * 4;
  r->cs = (sel & ~3u) | kGuestRpl;
  r->eip = gate_offset(gate, true);
  r->ds = r->es = 0;
  r->eflags = (r->eflags & ~EFLAGS_VM) | EFLAGS_NT;
  if (!(p->vm86_mode & VM86MD_PROTECTED)) _V_vxl_to_protected_mode(p);
  p->v_flags &= ~VF_VM;
  if (interrupt_gate(gate)) p->v_flags &= ~VF_IF;
  return true;
}

// From guest protected mode (rings 2 and 3).
bool pm_to_guest(vm86* p, nxe_regs* r, event e) {
  u32 cpl = r->cs & 3;
  dscr gate, cs, ss;
  // Delivery clears NT, which the emulator keeps for a nested task.
  if (p->v_flags & VF_NT) return false;
  if (cpl < 2 || !find_gate(p, &e, cpl, true, &gate)) return false;
  u32 sel = gate_sel(gate);
  if (sel >= 0x8000 || !guest_dscr(p, sel, &cs) || !code_segment(cs)) return false;
  u32 target = ring_of(dpl_of(cs.access));
  if (target > cpl) return false;
  bool same_stack = (cs.access & kConforming) || target == cpl;
  bool wide = wide_gate(gate);
  u32 unit = wide ? 4 : 2;
  u32 ss_sel = r->ss, top = r->esp;
  if (same_stack) {
    if (!guest_dscr(p, ss_sel, &ss) || !stack_segment(ss)) return false;
    if (!ss.big) top &= 0xffff;
  } else if (!ring0_stack(p, &ss_sel, &top, &ss, true)) {
    return false;
  }
  u32 words[6], n = 0;
  if (e.has_error) words[n++] = e.error;
  words[n++] = r->eip + (e.exception ? 0 : 2);
  words[n++] = r->cs;
  words[n++] = frame_flags(r, p);
  if (!same_stack) words[n++] = r->esp, words[n++] = r->ss;
  u32 at;
  if (!frame_addr(ss, top, n * unit, &at) || !write_frame(at, words, n, unit)) return false;
  u32 new_sp = top - n * unit;
  r->esp = ss.big ? new_sp : (r->esp & 0xffff0000u) | (new_sp & 0xffff);
  r->ss = ss_sel;
  r->cs = (sel & ~3u) | (same_stack && (cs.access & kConforming) ? cpl : kGuestRpl);
  r->eip = gate_offset(gate, wide);
  r->eflags &= ~EFLAGS_TF;
  if (interrupt_gate(gate)) p->v_flags &= ~VF_IF;
  return true;
}

}  // namespace

bool _V_guest_gdt_entry(const vm86* p, u32 selector, u32* low, u32* high) {
  dscr d;
  if (!guest_dscr(p, selector, &d)) return false;
  *low = d.low;
  *high = d.high;
  return true;
}

namespace {

u32 event_word(int vector, bool exception, int has_error, u32 error) {
  return (u32(vector) & 0xff) | (exception ? u32(INTW_EXCEPTION) : 0u) | (has_error ? u32(INTW_ERRCODE) : 0u) | error << 16;
}

}  // namespace

void _V_vv86_int_to_win(nxe_regs* r, u32 w) {
  vm86* p = session_of(r);
  if (!p || v86_to_guest(p, r, decode(w))) return;
  _V_emvm86flt(p, r, int(trap_word(r)), r->error);
}

void _V_vm86flt_to_windows(nxe_regs* r, int vector, int has_error, u32 error) {
  _V_vv86_int_to_win(r, event_word(vector, true, has_error, error));
}

int _V_pmenh_int2win(nxe_regs* r, u32 w) {
  vm86* p = session_of(r);
  return p && pm_to_guest(p, r, decode(w)) ? 0 : -1;
}

int _V_pmflt_to_windows(nxe_regs* r, int vector, int has_error, u32 error) {
  return _V_pmenh_int2win(r, event_word(vector, true, has_error, error));
}

void _V_vv86_gptrap_to_win(nxe_regs* r) { _V_vm86flt_to_windows(r, 13, 1, 0); }

int _V_pm_win_gpfault(nxe_regs* r) { return _V_pmflt_to_windows(r, 13, 1, 0); }
