// Task switches: far JMP/CALL to a TSS descriptor or through a task gate,
// exceptions and interrupts through a task gate, IRET with NT through the
// back link of the current TSS.
#include "core.h"

namespace cpu {

namespace {

enum : unsigned { TypeTss16 = 0x1, TypeLdt = 0x2, TypeBusy16 = 0x3, TypeTaskGate = 0x5,
                  TypeTss32 = 0x9, TypeBusy32 = 0xB };  // with S = 0
constexpr uint32_t DescBusy = 1u << 9;  // in Descriptor::hi

unsigned type_of(const Descriptor& d) { return (d.hi >> 8) & 0x1F; }  // S bit included
bool is_tss(const Descriptor& d) {
  const unsigned t = type_of(d);
  return t == TypeTss16 || t == TypeBusy16 || t == TypeTss32 || t == TypeBusy32;
}
bool is_busy(const Descriptor& d) { return d.hi & DescBusy; }

// Where a TSS keeps each field, in its 32-bit and 16-bit forms.
struct TssLayout {
  uint8_t width;          // 4 or 2
  uint8_t cr3;            // 0: not kept
  uint8_t eip, eflags;
  uint8_t regs;           // EAX..EDI, width apart
  uint8_t seg[6];         // ES CS SS DS FS GS; 0: not kept
  uint8_t ldt;
  uint8_t saved_end;      // last byte written when the task is left
  uint8_t min_limit;
};
constexpr TssLayout Tss32{4, 0x1C, 0x20, 0x24, 0x28, {0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C}, 0x60, 0x5F, 0x67};
constexpr TssLayout Tss16{2, 0, 0x0E, 0x10, 0x12, {0x22, 0x24, 0x26, 0x28, 0, 0}, 0x2A, 0x29, 0x2B};

const TssLayout& layout_of(unsigned type) { return (type & 8) ? Tss32 : Tss16; }

// The state a TSS holds for its task.
struct TaskImage {
  uint32_t cr3, eip, eflags;
  uint32_t r[8];
  uint16_t seg[6];
  uint16_t ldt;
  bool trap;  // T bit: #DB when the task is entered
};

TaskImage read_image(Cpu& c, uint32_t base, const TssLayout& l) {
  TaskImage m{};
  const unsigned w = l.width;
  m.cr3 = l.cr3 ? read_sys(c, base + l.cr3, 4) : 0;
  m.eip = read_sys(c, base + l.eip, w);
  m.eflags = read_sys(c, base + l.eflags, w);
  for (unsigned i = 0; i < 8; ++i) m.r[i] = read_sys(c, base + l.regs + w * i, w);
  for (unsigned i = 0; i < 6; ++i) m.seg[i] = l.seg[i] ? uint16_t(read_sys(c, base + l.seg[i], 2)) : 0;
  m.ldt = uint16_t(read_sys(c, base + l.ldt, 2));
  m.trap = w == 4 && (read_sys(c, base + 0x64, 2) & 1);
  return m;
}

void save_state(Cpu& c, uint32_t base, const TssLayout& l, uint32_t eflags) {
  const unsigned w = l.width;
  write_sys(c, base + l.eip, w, c.s.eip);
  write_sys(c, base + l.eflags, w, eflags);
  for (unsigned i = 0; i < 8; ++i) write_sys(c, base + l.regs + w * i, w, c.s.r[i]);
  for (unsigned i = 0; i < 6; ++i)
    if (l.seg[i]) write_sys(c, base + l.seg[i], 2, c.s.seg[i].sel);
}

// The TSS descriptor a task gate or the back link names: in the GDT, a
// TSS, else a fault `vec` with the selector.
Descriptor tss_descriptor(Cpu& c, uint16_t sel, uint8_t vec) {
  Descriptor d;
  if ((sel & 4) || !peek_descriptor(c, sel, d) || !is_tss(d)) raise(c, vec, sel & ~3u);
  return d;
}

void write_type(Cpu& c, const Descriptor& d) { write_sys(c, d.addr + 5, 1, (d.hi >> 8) & 0xFF); }

// Loads the segment registers of the task just entered, with their checks:
// faults here belong to the new task.
void load_task_segments(Cpu& c, const TaskImage& m) {
  Descriptor d;
  const uint16_t ldt = m.ldt;
  if (ldt & ~3u) {
    if ((ldt & 4) || !peek_descriptor(c, ldt, d) || type_of(d) != TypeLdt || !d.present())
      raise(c, VecTS, ldt & ~3u);
    c.s.ldtr = Segment{ldt, d.attr(), d.base(), d.limit()};
  }
  if (m.eflags & FlagVM) {
    for (unsigned i = 0; i < 6; ++i) load_segment_v86(c.s, SegIndex(i), m.seg[i]);
    refresh_all(c);
    return;
  }
  const unsigned cpl = c.s.cpl;
  const uint16_t cs = m.seg[SegCS];
  if (!peek_descriptor(c, cs, d) || d.system() || !d.code()) raise(c, VecTS, cs & ~3u);
  if (d.conforming() ? d.dpl() > cpl : d.dpl() != cpl) raise(c, VecTS, cs & ~3u);
  if (!d.present()) raise(c, VecNP, cs & ~3u);
  set_accessed(c, d);
  set_cache(c, SegCS, cs, d);
  const uint16_t ss = m.seg[SegSS];
  if (!peek_descriptor(c, ss, d) || d.system() || d.code() || !d.rw()) raise(c, VecTS, ss & ~3u);
  if ((ss & 3) != cpl || d.dpl() != cpl) raise(c, VecTS, ss & ~3u);
  if (!d.present()) raise(c, VecSS, ss & ~3u);
  set_accessed(c, d);
  set_cache(c, SegSS, ss, d);
  static const uint8_t data_segs[4] = {SegES, SegDS, SegFS, SegGS};
  for (uint8_t i : data_segs) {
    const uint16_t sel = m.seg[i];
    if ((sel & ~3u) == 0) continue;
    if (!peek_descriptor(c, sel, d) || d.system() || (d.code() && !d.rw())) raise(c, VecTS, sel & ~3u);
    if ((!d.code() || !d.conforming()) && (d.dpl() < cpl || d.dpl() < (sel & 3u)))
      raise(c, VecTS, sel & ~3u);
    if (!d.present()) raise(c, VecNP, sel & ~3u);
    set_accessed(c, d);
    set_cache(c, i, sel, d);
  }
}

// Switches to the task of TSS descriptor t (selector sel), checked by the
// caller as the source of the switch requires.
void switch_task(Cpu& c, uint16_t sel, Descriptor t, const TaskEntry& e) {
  const TssLayout& in = layout_of(type_of(t));
  if (t.limit() < in.min_limit) raise(c, VecTS, sel & ~3u);
  const unsigned cur_type = c.s.tr.attr & 0x1F;
  if (!(c.s.tr.attr & AttrP) || (cur_type & 0x15) != 1 || c.s.tr.limit < layout_of(cur_type).saved_end)
    raise(c, VecTS, c.s.tr.sel & ~3u);
  const TssLayout& out = layout_of(cur_type);
  TaskImage m = read_image(c, t.base(), in);
  if (!(m.eflags & FlagVM) && (m.seg[SegCS] & 3) == 0) {
    // A task whose code runs at ring 0 is the host's: nothing has changed.
    if (e.src == TaskSource::Event) stop_event(c, e.stop, e.vector, e.has_error, e.error);
    c.s.eip = c.insn_eip;
    stop_event(c, Stop::Gate, 0, true, e.named);
  }
  const bool nest = e.src == TaskSource::Call || e.src == TaskSource::Event;
  // Every page written below is present and writable before anything changes.
  translate(c, c.s.tr.base + out.eip, true, false);
  translate(c, c.s.tr.base + out.saved_end, true, false);
  if (nest) translate(c, t.base(), true, false);

  settle_flags(c);
  uint32_t flags = c.s.eflags;
  if (e.src == TaskSource::Iret) flags &= ~FlagNT;
  Descriptor old;
  if ((e.src == TaskSource::Jump || e.src == TaskSource::Iret) && !(c.s.tr.sel & 4) &&
      peek_descriptor(c, c.s.tr.sel, old) && is_tss(old)) {
    old.hi &= ~DescBusy;
    write_type(c, old);
  }
  save_state(c, c.s.tr.base, out, flags);
  if (nest) {
    write_sys(c, t.base(), 2, c.s.tr.sel);
    m.eflags |= FlagNT;
  }
  if (e.src != TaskSource::Iret) {
    t.hi |= DescBusy;
    write_type(c, t);
  }
  c.s.tr = Segment{sel, t.attr(), t.base(), t.limit()};
  c.s.cr0 |= Cr0TS;
  if (in.cr3 && (c.s.cr0 & Cr0PG)) c.s.cr3 = m.cr3;
  if (in.width == 4) {
    c.s.eflags = m.eflags | 2;
    for (unsigned i = 0; i < 8; ++i) c.s.r[i] = m.r[i];
    c.s.eip = m.eip;
  } else {
    c.s.eflags = (m.eflags & 0xFFFF) | 2;
    for (unsigned i = 0; i < 8; ++i) set_reg16(c, i, m.r[i]);
    c.s.eip = m.eip & 0xFFFF;
  }
  for (unsigned i = 0; i < 6; ++i) c.s.seg[i] = Segment{m.seg[i], 0, 0, 0};
  c.s.ldtr = Segment{m.ldt, 0, 0, 0};
  c.s.cpl = uint8_t((m.eflags & FlagVM) ? 3 : m.seg[SegCS] & 3);
  tlb_flush(c);
  refresh_all(c);
  // From here on a fault is raised in the new task.
  c.insn_eip = c.s.eip;
  c.insn_esp = c.s.r[ESP];
  load_task_segments(c, m);
  if (c.s.eip > c.s.seg[SegCS].limit) raise(c, VecGP, 0);
  if (e.src == TaskSource::Event && e.has_error) {
    if (in.width == 4) push32(c, e.error);
    else push16(c, e.error);
  }
  if (m.trap) c.pending_db |= Dr6BT;
}

}  // namespace

bool is_task_target(const Descriptor& d) {
  return d.system() && (is_tss(d) || type_of(d) == TypeTaskGate);
}

void far_task(Cpu& c, uint16_t sel, const Descriptor& d, bool call) {
  const uint32_t err = sel & ~3u;
  if (d.dpl() < c.s.cpl || d.dpl() < (sel & 3u)) raise(c, VecGP, err);
  uint16_t tsel = sel;
  Descriptor t = d;
  if (type_of(d) == TypeTaskGate) {
    if (!d.present()) raise(c, VecNP, err);
    tsel = uint16_t(d.lo >> 16);
    t = tss_descriptor(c, tsel, VecGP);
  } else if (sel & 4) {
    raise(c, VecGP, err);  // TSS descriptors live in the GDT
  }
  if (is_busy(t)) raise(c, VecGP, tsel & ~3u);
  if (!t.present()) raise(c, VecNP, tsel & ~3u);
  TaskEntry e{};
  e.src = call ? TaskSource::Call : TaskSource::Jump;
  e.named = sel;
  switch_task(c, tsel, t, e);
}

void event_task(Cpu& c, uint16_t tss_sel, Stop stop, uint8_t vector, bool has_error, uint32_t error) {
  Descriptor t = tss_descriptor(c, tss_sel, VecGP);
  if (is_busy(t)) raise(c, VecGP, tss_sel & ~3u);
  if (!t.present()) raise(c, VecNP, tss_sel & ~3u);
  TaskEntry e{};
  e.src = TaskSource::Event;
  e.stop = stop;
  e.vector = vector;
  e.has_error = has_error;
  e.error = error;
  switch_task(c, tss_sel, t, e);
}

void iret_task(Cpu& c) {
  const uint16_t link = uint16_t(read_sys(c, c.s.tr.base, 2));
  Descriptor t = tss_descriptor(c, link, VecTS);
  if (!is_busy(t)) raise(c, VecTS, link & ~3u);
  if (!t.present()) raise(c, VecNP, link & ~3u);
  TaskEntry e{};
  e.src = TaskSource::Iret;
  e.named = link;
  switch_task(c, link, t, e);
}

}  // namespace cpu
