// The execution loop, faults and real-mode interrupt delivery.
#include "block.h"

#include <cstdlib>

namespace cpu {

namespace {

bool has_error_code(uint8_t v) {
  return v == VecDF || (v >= VecTS && v <= VecPF) || v == VecAC;
}

// Leaving a running block for an event: the count of its instructions
// done so far.
void settle_block(Cpu& c) {
  if (!c.cur) return;
  c.s.icount += c.cur->idx;
  if (c.cur->idx) c.s.eflags &= ~FlagRF;  // an instruction completed
  c.cur = nullptr;
}

[[noreturn]] void fault(Cpu& c, uint8_t vector, bool has_error, uint32_t error) {
  if (c.cur) {  // in a block: the instruction's EIP, and ESP unless its handler saved it
    c.insn_eip = c.cur->eip;
    if (!(c.cur->flags & TSavesEsp)) c.insn_esp = c.s.r[ESP];
    settle_block(c);
  }
  c.ev.stop = Stop::Exception;
  c.ev.vector = vector;
  c.ev.has_error = has_error;
  c.ev.error = has_error ? error : 0;
  c.s.eip = c.insn_eip;
  c.s.r[ESP] = c.insn_esp;
  c.pending_db = 0;  // traps of an instruction that did not complete
  std::longjmp(c.abort, 1);
}

void reset(Cpu& c) {
  c.s = State{};
  c.s.eflags = 2;
  c.s.cr0 = Cr0ET;
  for (unsigned i = 0; i < 6; ++i) {
    c.s.seg[i].limit = 0xFFFF;
    c.s.seg[i].attr = AttrP | AttrS | AttrWritable | AttrAccessed | (i == SegCS ? AttrCode : 0);
  }
  c.s.idtr.limit = 0x3FF;
  c.s.gdtr.limit = 0xFFFF;
  c.s.ldtr.limit = 0xFFFF;
  c.s.tr.limit = 0xFFFF;
  c.lf_op = LfNone;
  c.lf_rot = 0;
  c.a20_mask = 0xFFFFFFFFu;
  c.gen = c.sync_gen = 1;
  tlb_flush(c);
}

// VEXAL_CPU_ENGINE: "step" runs every instruction by itself; "threaded"
// runs decoded blocks; the default ("translate") runs them with runs of
// their instructions translated into host code.
Engine engine_setting() {
  const char* v = std::getenv("VEXAL_CPU_ENGINE");
  if (v && std::strcmp(v, "step") == 0) return Engine::Step;
  if (v && std::strcmp(v, "threaded") == 0) return Engine::Threaded;
  return Engine::Translate;
}

}  // namespace

void update_watches(Cpu& c) {
  const uint32_t now[5] = {c.s.dr[0], c.s.dr[1], c.s.dr[2], c.s.dr[3], c.s.dr[7]};
  if (std::memcmp(now, c.watch_dr, sizeof now) == 0) return;
  std::memcpy(c.watch_dr, now, sizeof now);
  static const uint32_t len_mask[4] = {0, 1, 7, 3};  // LEN 00: 1 byte, 01: 2, 11: 4 (10: 8)
  c.watch_count = 0;
  c.exec_bp = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t dr7 = now[4];
    const bool enabled = (dr7 >> (2 * i)) & 3;
    const unsigned rw = (dr7 >> (16 + 4 * i)) & 3;
    if (enabled && rw == 0) c.exec_bp |= uint8_t(1u << i);
    if (!enabled || (rw != 1 && rw != 3)) continue;  // 01: writes, 11: reads and writes
    const uint32_t m = len_mask[(dr7 >> (18 + 4 * i)) & 3];
    const uint32_t lo = now[i] & ~m;
    c.watch[c.watch_count++] = Watch{lo, lo | m, 1u << i, rw == 3};
  }
  tlb_flush(c);
}

namespace {

// An execution breakpoint at CS:EIP is a fault before the instruction
// (unless EFLAGS.RF, set to resume after one, suppresses it).
void check_breakpoints(Cpu& c, unsigned active) {
  if (c.s.eflags & FlagRF) return;
  const uint32_t lin = c.s.seg[SegCS].base + c.s.eip;
  unsigned hit = 0;
  for (unsigned i = 0; i < 4; ++i)
    if ((active >> i & 1) && c.s.dr[i] == lin) hit |= 1u << i;
  if (!hit) return;
  c.s.dr[6] = (c.s.dr[6] & ~0xFu) | hit;
  if (pmode(c)) deliver_protected(c, VecDB, false, false, 0);
  c.insn_eip = c.s.eip;
  c.insn_esp = c.s.r[ESP];
  deliver_real(c, VecDB);
}

// A #DB trap at this boundary with the DR6 bits given and those pending.
void debug_trap(Cpu& c, uint32_t bits) {
  bits |= c.pending_db;
  c.pending_db = 0;
  if (bits & 0xF) c.s.dr[6] &= ~0xFu;
  c.s.dr[6] |= bits;
  if (pmode(c)) deliver_protected(c, VecDB, false, false, 0);
  c.insn_eip = c.s.eip;
  c.insn_esp = c.s.r[ESP];
  c.delivering = 1;
  deliver_real(c, VecDB);
  c.delivering = 0;
}

// The instruction loop, apart from run() so that its state stays in
// registers (run() calls setjmp).
__attribute__((noinline)) Stop execute(Cpu& c, uint64_t until) {
  for (;;) {
    const unsigned breakpoints = c.exec_bp;
    if (c.pending_db) debug_trap(c, 0);
    if (c.s.icount >= until) return Stop::Budget;
    if (c.stop_req.load(std::memory_order_relaxed)) {
      c.stop_req.store(false, std::memory_order_relaxed);
      return Stop::Request;
    }
    if (c.irq.load(std::memory_order_relaxed) && (c.s.eflags & FlagIF) && !c.shadow)
      return Stop::Interrupt;
    const bool tf = c.s.eflags & FlagTF;
    c.shadow_next = false;
    c.int_delivered = false;
    if (c.engine != Engine::Step && !tf && !breakpoints && !c.watch_count && !align_checked(c)) {
      Block* b = find_block(c);
      if (b) {
        const uint64_t before = c.s.icount, left = until - before;
        // A budget that ends inside the block runs its head.
        if (b->count <= left) run_blocks(c, b, until);
        else if (!run_block_head(c, b, unsigned(left))) goto one_by_one;
        if (c.s.icount != before) c.s.eflags &= ~FlagRF;
        c.shadow = c.shadow_next;
        continue;
      }
    }
  one_by_one:
    if (breakpoints) check_breakpoints(c, breakpoints);
    c.insn_eip = c.s.eip;
    c.insn_esp = c.s.r[ESP];
    Insn in;
    decode(c, in);
    c.s.eip += in.len;
    in.fn(c, in);
    ++c.s.icount;
    c.s.eflags &= ~FlagRF;
    c.shadow = c.shadow_next;
    const uint32_t step = tf && !c.shadow && !c.int_delivered ? Dr6BS : 0;
    if (step | c.pending_db) debug_trap(c, step);
  }
}

Event finish(Cpu& c, Stop stop) {
  settle_flags(c);
  c.s.shadow = c.shadow;
  Event e{};
  e.stop = stop;
  return e;
}

}  // namespace

void raise(Cpu& c, uint8_t vector, uint32_t error) { fault(c, vector, has_error_code(vector), error); }
void raise_noerr(Cpu& c, uint8_t vector) { fault(c, vector, false, 0); }
void raise_seg(Cpu& c, unsigned seg) { fault(c, seg == SegSS ? VecSS : VecGP, true, 0); }
void raise_gp0(Cpu& c) { fault(c, VecGP, true, 0); }
void raise_ud(Cpu& c) { fault(c, VecUD, false, 0); }

void stop_event(Cpu& c, Stop stop, uint8_t vector, bool has_error, uint32_t error) {
  settle_block(c);
  c.ev.stop = stop;
  c.ev.vector = vector;
  c.ev.has_error = has_error;
  c.ev.error = error;
  std::longjmp(c.abort, 2);
}

void deliver_real(Cpu& c, uint8_t vector) {
  uint32_t fl = get_flags(c);
  uint32_t at = c.s.idtr.base + vector * 4u;
  if (vector * 4u + 3 > c.s.idtr.limit) raise(c, VecGP, vector * 8u + 2);
  uint32_t sp = get_sp(c), m = sp_mask(c);
  wr<uint16_t>(c, SegSS, (sp - 2) & m, uint16_t(fl));
  wr<uint16_t>(c, SegSS, (sp - 4) & m, c.s.seg[SegCS].sel);
  wr<uint16_t>(c, SegSS, (sp - 6) & m, uint16_t(c.s.eip));
  uint16_t ip = read_lin<uint16_t>(c, at);
  uint16_t cs = read_lin<uint16_t>(c, at + 2);
  set_sp(c, sp - 6);
  settle_flags(c);
  c.s.eflags &= ~(FlagIF | FlagTF | FlagAC | FlagRF);
  load_segment_real(c.s, SegCS, cs);
  refresh_segment(c, SegCS);
  c.s.eip = ip;
  c.int_delivered = true;
}

Cpu* create(const Bus& bus) {
  init_tables();
  Cpu* c = new Cpu();
  c->bus = bus;
  c->engine = engine_setting();
  reset(*c);
  return c;
}
void destroy(Cpu* c) {
  free_blocks(*c);
  delete c;
}
State& state(Cpu* c) { return c->s; }
void set_irq(Cpu* c, bool pending) { c->irq.store(pending, std::memory_order_relaxed); }
void request_stop(Cpu* c) { c->stop_req.store(true, std::memory_order_relaxed); }

Event run(Cpu* cp, uint64_t until) {
  Cpu& c = *cp;
  c.lf_op = LfNone;
  c.lf_rot = 0;
  c.s.eflags |= 2;
  if (!pmode(c)) c.s.cpl = 0;
  else if (v86(c)) c.s.cpl = 3;
  if (pmode(c) && c.s.cpl == 0) return finish(c, Stop::Request);
  update_watches(c);
  if (c.tlb_cr0 != c.s.cr0 || c.tlb_cr3 != c.s.cr3 || c.tlb_cr4 != c.s.cr4) tlb_flush(c);
  else if (c.tlb_cpl != c.s.cpl) tlb_cpl_changed(c);
  refresh_all(c);
  c.shadow = c.s.shadow;
  c.delivering = 0;
  sync_point(c);  // guest memory may have been written since the last run

  switch (setjmp(c.abort)) {
    case 0:
      break;
    case 1:  // a fault: the state is the one before the instruction
      c.running = nullptr;
      if (pmode(c)) {
        if (c.delivering) {  // a fault while delivering one: a double fault for ring 0
          c.delivering = 0;
          Event e = finish(c, Stop::Exception);
          e.vector = VecDF;
          e.has_error = true;
          e.error = 0;
          return e;
        }
        c.delivering = 1;
        deliver_protected(c, c.ev.vector, false, c.ev.has_error, c.ev.error);
      }
      if (c.delivering >= 2) return finish(c, Stop::Shutdown);
      if (!c.delivering) ++c.s.icount;  // the faulting instruction ends here
      {
        uint8_t v = c.delivering ? uint8_t(VecDF) : c.ev.vector;
        ++c.delivering;
        deliver_real(c, v);
        c.delivering = 0;
      }
      break;
    case 3:  // delivered through a gate into rings 1-3
      c.running = nullptr;
      // A faulting instruction ends here too (delivering is set only for
      // faults), so that a handler that faults at once cannot keep run()
      // from reaching its count.
      if (c.ev.stop == Stop::SoftInt || c.delivering) ++c.s.icount;
      c.delivering = 0;
      break;
    default: {  // an event ends the instruction
      c.running = nullptr;
      c.delivering = 0;
      if (c.ev.stop == Stop::SoftInt || c.ev.stop == Stop::Halt) ++c.s.icount;
      Event e = finish(c, c.ev.stop);
      e.vector = c.ev.vector;
      e.has_error = c.ev.has_error;
      e.error = c.ev.error;
      e.cr2 = c.s.cr2;
      return e;
    }
  }

  return finish(c, execute(c, until));
}

}  // namespace cpu
