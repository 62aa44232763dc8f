// Protected-mode transfers between privilege levels: RETF and IRET to an
// outer level, interrupt and exception delivery.
#include "core.h"

namespace cpu {

namespace {

// Checks the code segment of a return to privilege level rpl (> CPL or ==).
Descriptor return_cs(Cpu& c, uint16_t sel, uint32_t eip) {
  const uint32_t err = sel & ~3u;
  if (err == 0) raise(c, VecGP, 0);
  const unsigned rpl = sel & 3;
  if (rpl < c.s.cpl) raise(c, VecGP, err);
  Descriptor d = fetch_descriptor(c, sel);
  if (d.system() || !d.code()) raise(c, VecGP, err);
  if (d.conforming() ? d.dpl() > rpl : d.dpl() != rpl) raise(c, VecGP, err);
  if (!d.present()) raise(c, VecNP, err);
  if (eip > d.limit()) raise(c, VecGP, 0);
  return d;
}

// The stack segment of a return to level rpl.
Descriptor return_ss(Cpu& c, uint16_t sel, unsigned rpl) {
  const uint32_t err = sel & ~3u;
  if (err == 0) raise(c, VecGP, 0);
  Descriptor d = fetch_descriptor(c, sel);
  if ((sel & 3) != rpl || d.system() || d.code() || !d.rw() || d.dpl() != rpl) raise(c, VecGP, err);
  if (!d.present()) raise(c, VecSS, err);
  return d;
}

// After a return to an outer level, data segments the new level may not
// use become null.
void null_inner_segments(Cpu& c) {
  static const uint8_t data_segs[4] = {SegES, SegDS, SegFS, SegGS};
  for (uint8_t i : data_segs) {
    Segment& sg = c.s.seg[i];
    if (!(sg.attr & AttrP)) continue;
    bool conforming_code = (sg.attr & AttrCode) && (sg.attr & AttrConforming);
    unsigned dpl = (sg.attr >> AttrDplShift) & 3;
    if (!conforming_code && dpl < c.s.cpl) {
      sg.sel = 0;
      sg.attr = 0;
      refresh_segment(c, i);
    }
  }
}

// Completes a return to the outer level rpl: CS:EIP, SS:ESP from the stack.
void to_outer(Cpu& c, uint16_t cs_sel, uint32_t eip, Descriptor& cs, uint32_t ss_at, bool o32,
              uint32_t extra) {
  const unsigned rpl = cs_sel & 3;
  uint32_t new_esp = peek(c, ss_at, o32);
  uint16_t ss_sel = uint16_t(peek(c, ss_at + (o32 ? 4 : 2), o32));
  Descriptor ss = return_ss(c, ss_sel, rpl);
  set_accessed(c, cs);
  set_accessed(c, ss);
  c.s.cpl = uint8_t(rpl);
  set_cache(c, SegCS, cs_sel, cs);
  set_cache(c, SegSS, ss_sel, ss);
  c.s.eip = eip;
  if (o32) c.s.r[ESP] = new_esp + extra;
  else set_sp(c, new_esp + extra);
  null_inner_segments(c);
  tlb_cpl_changed(c);
}

}  // namespace

void return_outer(Cpu& c, const Insn& in, uint16_t sel, uint32_t off) {
  Descriptor cs = return_cs(c, sel, off);
  const unsigned w = in.o32 ? 4 : 2;
  to_outer(c, sel, off, cs, 2 * w + (in.op == 0xCA ? in.imm : 0), in.o32,
           in.op == 0xCA ? in.imm : 0);
}

void iret_protected(Cpu& c, const Insn& in) {
  if (c.s.eflags & FlagNT) return iret_task(c);
  const unsigned w = in.o32 ? 4 : 2;
  uint32_t eip = peek(c, 0, in.o32);
  uint16_t sel = uint16_t(peek(c, w, in.o32));
  uint32_t fl = peek(c, 2 * w, in.o32);
  Descriptor cs = return_cs(c, sel, eip);
  if ((sel & 3) == c.s.cpl) {
    set_accessed(c, cs);
    set_cache(c, SegCS, sel, cs);
    c.s.eip = eip;
    set_sp(c, get_sp(c) + 3 * w);
    write_flags(c, fl, in.o32, c.s.cpl);
    return;
  }
  const unsigned old_cpl = c.s.cpl;
  to_outer(c, sel, eip, cs, 3 * w, in.o32, 0);
  write_flags(c, fl, in.o32, old_cpl);  // with the rights of the old level
}

namespace {

// Moves to the stack of an inner level (from the 32-bit TSS) and pushes
// words there, first word highest. Everything is checked and written (as a
// supervisor access) before CPL, SS and ESP change.
void to_inner_stack(Cpu& c, unsigned level, const uint32_t* words, unsigned n, unsigned w) {
  uint32_t new_esp = read_sys(c, c.s.tr.base + 4 + 8 * level, 4);
  uint16_t ss_sel = uint16_t(read_sys(c, c.s.tr.base + 8 + 8 * level, 2));
  const uint32_t serr = ss_sel & ~3u;
  if (serr == 0) raise(c, VecTS, 0);
  Descriptor ss = fetch_descriptor(c, ss_sel);
  if ((ss_sel & 3) != level || ss.system() || ss.code() || !ss.rw() || ss.dpl() != level)
    raise(c, VecTS, serr);
  if (!ss.present()) raise(c, VecSS, serr);
  const bool big = ss.hi & (1u << 22);
  const uint32_t m = big ? 0xFFFFFFFFu : 0xFFFFu;
  const bool down = ss.hi & (1u << 10);
  const uint32_t lo = down ? ss.limit() + 1 : 0, hi = down ? m : ss.limit();
  uint32_t sp = new_esp & m;
  for (unsigned i = 0; i < n; ++i) {
    sp = (sp - w) & m;
    if (sp < lo || uint64_t(sp) + w - 1 > hi) raise(c, VecSS, serr);
    write_sys(c, ss.base() + sp, w, words[i]);
  }
  set_accessed(c, ss);
  c.s.cpl = uint8_t(level);
  tlb_cpl_changed(c);
  set_cache(c, SegSS, ss_sel, ss);
  c.s.r[ESP] = (new_esp & ~m) | sp;
}

}  // namespace

bool through_gate(Cpu& c, uint16_t sel, bool call) {
  if (!pmode(c) || v86(c) || (sel & ~3u) == 0) return false;
  Descriptor g = fetch_descriptor(c, sel);
  if (!g.system()) return false;
  if (is_task_target(g)) {
    far_task(c, sel, g, call);
    return true;
  }
  const unsigned type = (g.hi >> 8) & 0xF;
  const uint32_t gerr = sel & ~3u;
  const unsigned cpl = c.s.cpl;
  if (type != 0x4 && type != 0xC) raise(c, VecGP, gerr);
  if (g.dpl() < cpl || g.dpl() < (sel & 3u)) raise(c, VecGP, gerr);
  if (!g.present()) raise(c, VecNP, gerr);
  const bool gate32 = type == 0xC;
  const uint16_t tsel = uint16_t(g.lo >> 16);
  const uint32_t toff = gate32 ? (g.lo & 0xFFFF) | (g.hi & 0xFFFF0000u) : g.lo & 0xFFFF;
  const unsigned params = g.hi & 0x1F;
  const uint32_t terr = tsel & ~3u;
  if (terr == 0) raise(c, VecGP, 0);
  Descriptor t = fetch_descriptor(c, tsel);
  if (t.system() || !t.code() || t.dpl() > cpl) raise(c, VecGP, terr);
  if (!call && !t.conforming() && t.dpl() != cpl) raise(c, VecGP, terr);
  if (!t.present()) raise(c, VecNP, terr);
  if (toff > t.limit()) raise(c, VecGP, 0);
  const unsigned w = gate32 ? 4 : 2;
  const uint16_t old_cs = c.s.seg[SegCS].sel;
  const uint32_t old_eip = c.s.eip;
  if (call && !t.conforming() && t.dpl() < cpl) {
    const unsigned level = t.dpl();
    // Ring 0 is the host's: the caller sees the CALL itself.
    if (level == 0) {
      c.s.eip = c.insn_eip;
      stop_event(c, Stop::Gate, 0, true, sel);
    }
    uint32_t words[36];
    unsigned n = 0;
    words[n++] = c.s.seg[SegSS].sel;
    words[n++] = c.s.r[ESP];
    for (unsigned i = params; i-- > 0;) words[n++] = peek(c, w * i, gate32);
    words[n++] = old_cs;
    words[n++] = old_eip;
    to_inner_stack(c, level, words, n, w);
    set_accessed(c, t);
    set_cache(c, SegCS, uint16_t(terr | level), t);
    c.s.eip = toff;
    return true;
  }
  // Same level (or a JMP).
  set_accessed(c, t);
  if (call) {
    uint32_t sp = get_sp(c);
    probe_write(c, SegSS, (sp - 2 * w) & sp_mask(c), 2 * w);
    push_far_return(c, gate32, sp, old_cs, old_eip);
  }
  set_cache(c, SegCS, uint16_t(terr | cpl), t);
  c.s.eip = toff;
  return true;
}

namespace {
// Runs f at CPL 0 outside run(): a raised fault comes back as the result.
template <class F>
Fault as_ring0(Cpu& c, F f) {
  const State saved = c.s;
  if (setjmp(c.abort)) {
    c.s = saved;
    refresh_all(c);
    tlb_flush(c);  // entries filled with ring-0 rights
    return Fault{c.ev.vector, c.ev.error};
  }
  c.s.cpl = 0;
  c.insn_eip = c.s.eip;
  c.insn_esp = c.s.r[ESP];
  refresh_all(c);
  f();
  tlb_cpl_changed(c);  // entries filled at ring 0 do not serve CPL 3
  return Fault{0xFF, 0};
}
}  // namespace

Fault iret_from_ring0(Cpu* cp, const uint32_t frame[9]) {
  Cpu& c = *cp;
  return as_ring0(c, [&] {
    const uint32_t fl = frame[2];
    if (fl & FlagVM) {
      c.s.eflags = (fl & 0x257FD5u) | FlagVM | 2;
      c.s.cpl = 3;
      static const uint8_t order[6] = {SegCS, SegSS, SegES, SegDS, SegFS, SegGS};
      const uint32_t sels[6] = {frame[1], frame[4], frame[5], frame[6], frame[7], frame[8]};
      for (int i = 0; i < 6; ++i) load_segment_v86(c.s, SegIndex(order[i]), uint16_t(sels[i]));
      c.s.eip = frame[0] & 0xFFFF;
      c.s.r[ESP] = frame[3];
      refresh_all(c);
      return;
    }
    const uint16_t cs_sel = uint16_t(frame[1]), ss_sel = uint16_t(frame[4]);
    if ((cs_sel & 3) == 0) raise(c, VecGP, cs_sel & ~3u);  // ring 0 is not interpreted
    Descriptor cs = return_cs(c, cs_sel, frame[0]);
    Descriptor ss = return_ss(c, ss_sel, cs_sel & 3);
    set_accessed(c, cs);
    set_accessed(c, ss);
    c.s.eflags &= ~FlagVM;  // a protected-mode frame leaves virtual-8086 mode
    write_flags(c, fl, true, 0);
    c.s.cpl = uint8_t(cs_sel & 3);
    set_cache(c, SegCS, cs_sel, cs);
    set_cache(c, SegSS, ss_sel, ss);
    c.s.eip = frame[0];
    c.s.r[ESP] = frame[3];
    null_inner_segments(c);
  });
}

Fault load_data_segment(Cpu* cp, SegIndex seg, uint16_t sel) {
  Cpu& c = *cp;
  const uint8_t cpl = c.s.cpl;
  return as_ring0(c, [&] {
    load_segment(c, seg, sel);
    c.s.cpl = cpl;
    refresh_all(c);
  });
}

unsigned ring0_frame(const State& s, const Event& e, uint32_t out[10]) {
  unsigned n = 0;
  if (e.has_error) out[n++] = e.error;
  out[n++] = s.eip;
  out[n++] = s.seg[SegCS].sel;
  out[n++] = s.eflags;
  out[n++] = s.r[ESP];
  out[n++] = s.seg[SegSS].sel;
  if (s.eflags & FlagVM) {
    out[n++] = s.seg[SegES].sel;
    out[n++] = s.seg[SegDS].sel;
    out[n++] = s.seg[SegFS].sel;
    out[n++] = s.seg[SegGS].sel;
  }
  return n;
}

void deliver_protected(Cpu& c, uint8_t vector, bool software, bool has_error, uint32_t error) {
  const Stop stop = software ? Stop::SoftInt : Stop::Exception;
  if (c.s.idtr.limit == 0) stop_event(c, stop, vector, has_error, error);  // no IDT: all to ring 0
  // The gate, checked as the processor does: outside the table or not a
  // gate: #GP(vector*8+2); INT n through a gate of DPL below CPL: the same;
  // not present: #NP(vector*8+2).
  const uint32_t err = vector * 8u + 2;
  if (vector * 8u + 7 > c.s.idtr.limit) raise(c, VecGP, err);
  const uint32_t lo = read_sys(c, c.s.idtr.base + vector * 8u, 4);
  const uint32_t hi = read_sys(c, c.s.idtr.base + vector * 8u + 4, 4);
  const unsigned type = (hi >> 8) & 0x1F;
  if (type != 0x05 && type != 0x06 && type != 0x07 && type != 0x0E && type != 0x0F)
    raise(c, VecGP, err);
  if (software && ((hi >> 13) & 3) < c.s.cpl) raise(c, VecGP, err);
  if (!(hi & (1u << 15))) raise(c, VecNP, err);
  if (type == 0x05) {
    event_task(c, uint16_t(lo >> 16), stop, vector, has_error, error);
    c.ev.stop = stop;
    std::longjmp(c.abort, 3);  // delivered: execution goes on in the new task
  }
  // Interrupt and trap gates into rings 1-3 are followed here; ring 0 is the host's.
  const uint16_t tsel = uint16_t(lo >> 16);
  if ((tsel & ~3u) == 0) raise(c, VecGP, 0);
  Descriptor t = fetch_descriptor(c, tsel);
  if (t.system() || !t.code() || t.dpl() > c.s.cpl) raise(c, VecGP, tsel & ~3u);
  if (!t.present()) raise(c, VecNP, tsel & ~3u);
  const unsigned level = t.conforming() ? c.s.cpl : t.dpl();
  if (level == 0) stop_event(c, stop, vector, has_error, error);
  if (v86(c)) raise(c, VecGP, tsel & ~3u);  // leaving V86 needs a ring-0 handler
  const bool gate32 = type & 8;
  const unsigned w = gate32 ? 4 : 2;
  const uint32_t offset = gate32 ? (lo & 0xFFFF) | (hi & 0xFFFF0000u) : lo & 0xFFFF;
  if (offset > t.limit()) raise(c, VecGP, 0);
  const uint32_t flags = get_flags(c);
  uint32_t words[6];
  unsigned n = 0;
  if (level < c.s.cpl) {
    words[n++] = c.s.seg[SegSS].sel;
    words[n++] = c.s.r[ESP];
  }
  words[n++] = flags;
  words[n++] = c.s.seg[SegCS].sel;
  words[n++] = c.s.eip;
  if (has_error) words[n++] = error;
  if (level < c.s.cpl) {
    to_inner_stack(c, level, words, n, w);
  } else {
    uint32_t sp = get_sp(c), m = sp_mask(c);
    probe_write(c, SegSS, (sp - n * w) & m, n * w);
    for (unsigned i = 0; i < n; ++i) {
      sp = (sp - w) & m;
      if (gate32) wr<uint32_t>(c, SegSS, sp, words[i]);
      else wr<uint16_t>(c, SegSS, sp, uint16_t(words[i]));
    }
    set_sp(c, sp);
  }
  set_accessed(c, t);
  set_cache(c, SegCS, uint16_t((tsel & ~3u) | level), t);
  c.s.eip = offset;
  settle_flags(c);
  c.s.eflags &= ~(FlagTF | FlagNT | FlagRF | FlagVM);
  if (type == 0x06 || type == 0x0E) c.s.eflags &= ~FlagIF;
  c.ev.stop = stop;
  std::longjmp(c.abort, 3);  // delivered: execution goes on in the handler
}

}  // namespace cpu
