// The emulator's segment loads, far transfers, INT n and IRET against the
// CPU interpreter: generated descriptor tables (code, data and stacks of
// DPL 0 and 3, present and absent, call gates of both sizes with 0-3
// parameters, IDT gates), each instruction run once by the emulator's
// routine over the test host layer and once by the interpreter on a copy of
// the same memory. Guest level 0 is ring 1 on the interpreter: its
// descriptors carry DPL 1 there and its selectors RPL 1. The vector and
// error of a fault with the frame its handler gets (the emulator's fault
// delivered as the dispatcher delivers it), or CS:EIP, SS:ESP, DS, FS, GS,
// EFLAGS and the words on the new stack must agree, selectors compared by
// level (RPL 0-2 as level 0). What needs ring 0 on the interpreter (an
// interrupt out of a virtual-8086 task, IRET into one) keeps DPL and RPL 0
// there and goes through the interpreter's ring-0 helpers: the frame it
// would push, its play of a ring-0 IRET.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <cpu/cpu.h>

#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "exceptions/delivery.h"
#include "exceptions/exception_state.h"
#include "exceptions/guest_snapshot.h"
#include "exceptions/recovery.h"
#include "guest_fixture.h"
#include "host/host_layer.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint32_t kGdt = 0x10000, kIdt = 0x11000, kTss = 0x30000;
constexpr uint32_t kCode0 = 0x20000, kData = 0x40000, kStack0 = 0x60000, kCode3 = 0x50000, kStack3 = 0x70000;
constexpr uint32_t kTarget = 0x80000;
constexpr uint16_t kCs0 = 0x08, kDs0 = 0x10, kSs0 = 0x18, kCs3 = 0x23, kDs3 = 0x2b, kSs3 = 0x33, kTr = 0x38;
constexpr uint16_t kSel = 0x40, kGateSel = 0x48, kRing0Code = 0x80;
constexpr uint32_t kEsp = 0x4000, kInnerEsp = 0x8000;
constexpr uint16_t kV86Code = kCode3 >> 4, kV86Stack = kStack3 >> 4, kV86Data = kData >> 4;
constexpr uint32_t kVM = 0x20000, kIF = 0x200, kIOPL3 = 0x3000;
constexpr uint32_t kPageDir = 0x100000, kPageDir2 = 0x102000, kPageTable = 0x101000, kMapped = 0x120000;
constexpr int kNone = -1;

// One side's memory and labels: the emulator's (level 0 as DPL/RPL 0) or the
// interpreter's (level 0 as 1, unless the case keeps ring 0).
struct Side {
  uint8_t* memory;
  bool interpreter;
  bool relabel;
  uint16_t sel(uint16_t s) const { return relabel && (s & 3) == 0 ? uint16_t(s | 1) : s; }
  uint8_t access(uint8_t a) const { return relabel && (a & 0x60) == 0 ? uint8_t(a | 0x20) : a; }
  void put32(uint32_t at, uint32_t v) const { std::memcpy(memory + at, &v, 4); }
  void put16(uint32_t at, uint16_t v) const { std::memcpy(memory + at, &v, 2); }
  void segment(uint16_t s, uint32_t base, uint32_t limit, uint8_t acc, uint8_t flags = 0x40) const {
    const uint64_t d = (uint64_t(limit) & 0xffff) | uint64_t(base & 0xffffff) << 16 | uint64_t(access(acc)) << 40 |
                       uint64_t((limit >> 16) & 0xf) << 48 | uint64_t(flags & 0xf0) << 48 |
                       uint64_t(base >> 24) << 56;
    std::memcpy(memory + kGdt + (s & ~7u), &d, 8);
  }
  uint64_t gate_word(uint16_t target, uint32_t offset, uint8_t acc, uint8_t count) const {
    return (uint64_t(offset) & 0xffff) | uint64_t(sel(target)) << 16 | uint64_t(count) << 32 |
           uint64_t(access(acc)) << 40 | uint64_t(offset >> 16) << 48;
  }
  void gate(uint16_t s, uint16_t target, uint32_t offset, uint8_t acc, uint8_t count = 0) const {
    const uint64_t d = gate_word(target, offset, acc, count);
    std::memcpy(memory + kGdt + (s & ~7u), &d, 8);
  }
  void idt(uint32_t vector, uint16_t target, uint32_t offset, uint8_t acc) const {
    const uint64_t d = gate_word(target, offset, acc, 0);
    std::memcpy(memory + kIdt + vector * 8, &d, 8);
  }
};

struct Case {
  std::string what;
  int level;  // 0 or 3
  // Tables, stack and code for one side; the instruction's bytes.
  std::function<std::vector<uint8_t>(const Side&)> build;
  uint32_t eax = 0;  // a selector (relabelled per side) for the segment loads
  uint32_t flags = 0x2;
  uint32_t tr_limit = 0x67;  // the current TSS's
  bool task_gate = false;    // the transfer goes through a task gate
  // What else to compare, read from a side's memory afterwards (the TSSs).
  std::function<std::string(const uint8_t* memory)> observe;
  bool v86 = false;     // the guest runs a virtual-8086 task (level 3)
  bool ring0 = false;   // the interpreter keeps level 0 as ring 0 (its ring-0 helpers play it)
  bool paging = false;  // paging on, over identity page tables
  bool to_tss16 = false;  // a task switch into a 16-bit TSS
};

struct Outcome {
  int vector = kNone;
  uint32_t error = 0;
  uint16_t cs = 0, ss = 0, ds = 0;
  uint32_t eip = 0, esp = 0, flags = 0;
  uint16_t fs = 0, gs = 0;
  uint32_t stack[8] = {};
  uint32_t eax = 0;
  std::string observed;
  // A fault delivered to its handler: the words above its error code.
  uint32_t frame[9] = {};
  unsigned frame_words = 0;
};

uint16_t by_level(uint16_t s) { return uint16_t((s & ~3u) | ((s & 3) == 3 ? 3 : 0)); }
// A word on the stack with each half that holds one of the tables'
// selectors compared by level (16-bit frames pack two words in one).
uint32_t stack_word(uint32_t w) {
  auto half = [](uint16_t h) -> uint32_t { return (h & ~3u) >= 0x08 && (h & ~3u) <= 0x80 ? by_level(h) : h; };
  return half(uint16_t(w >> 16)) << 16 | half(uint16_t(w));
}

std::string text(const Outcome& o) {
  std::ostringstream s;
  s << std::hex;
  if (o.vector != kNone) {
    s << "fault " << o.vector << "(" << o.error << ")";
    if (o.frame_words) s << " frame";
    for (unsigned i = 0; i < o.frame_words; ++i) s << " " << stack_word(o.frame[i]);
    return s.str();
  }
  s << by_level(o.cs) << ":" << o.eip << " " << by_level(o.ss) << ":" << o.esp << " ds " << by_level(o.ds)
    << " fs " << by_level(o.fs) << " gs " << by_level(o.gs) << " flags " << o.flags << " eax " << stack_word(o.eax)
    << " stack";
  for (uint32_t w : o.stack) s << " " << stack_word(w);
  return s.str() + o.observed;
}

bool same(const Outcome& a, const Outcome& b) { return text(a) == text(b); }

// The words a fault's handler finds above the error code that are compared:
// EIP, CS and EFLAGS; from level 3 also ESP and SS; out of a virtual-8086
// task also ES, DS, FS and GS (guest level 0 delivers to level 0 without a
// stack switch, where ring 1 on the interpreter switches to ring 0).
unsigned frame_words_of(const Case& c) { return c.v86 ? 9 : c.level == 3 ? 5 : 3; }

// Identity page tables over the memory both sides have, user and writable;
// a second directory for a task's CR3.
void identity_paging(uint8_t* memory) {
  std::memset(memory + kPageDir, 0, 0x3000);
  for (uint32_t page = 0; page < kMapped / 4096; ++page) {
    const uint32_t pte = page * 4096 | 0x7;
    std::memcpy(memory + kPageTable + page * 4, &pte, 4);
  }
  const uint32_t pde = kPageTable | 0x7;
  std::memcpy(memory + kPageDir, &pde, 4);
  std::memcpy(memory + kPageDir2, &pde, 4);
}

// What the emulator does differently by design, applied to the
// interpreter's outcome before the two are compared (selectors by level and
// level 0 as ring 1 are the comparison's own rules; IF and IOPL at level 0:
// LevelZeroIsNotRingOne).
struct Difference {
  const char* what;
  bool (*applies)(const Case& c, const Outcome& interpreter);
  void (*adjust)(Outcome* interpreter);
  int uses;
};
constexpr uint16_t kNewTr = 0x58;
Difference kDifferences[] = {
    {"a null selector loaded into a data register reads back as 0, its RPL dropped",
     [](const Case&, const Outcome& o) { return o.vector == kNone && (o.ds & ~3u) == 0 && o.ds != 0; },
     [](Outcome* o) { o->ds = 0; }, 0},
    {"a task gate naming a busy TSS raises invalid TSS (the processor: general protection)",
     [](const Case& c, const Outcome& o) { return c.task_gate && o.vector == 13 && o.error == kNewTr; },
     [](Outcome* o) { o->vector = 10; }, 0},
    {"INT n in a virtual-8086 task with IOPL 3 through a gate below DPL 3 raises general protection 0 (the "
     "processor: the gate's error code)",
     [](const Case& c, const Outcome& o) { return c.v86 && o.vector == 13 && o.error == 0x40 * 8 + 2; },
     [](Outcome* o) { o->error = 0; }, 0},
    {"after a switch to a 16-bit TSS FS and GS are null (the interpreter keeps the old task's)",
     [](const Case& c, const Outcome& o) { return c.to_tss16 && o.vector == kNone; },
     [](Outcome* o) { o->fs = o->gs = 0; }, 0},
};

class TransferPeers : public fixture::Guest {
 protected:
  // The common tables of both sides: code, data and stacks of both levels,
  // the TSS with the level-0 stack, the exception gates of the IDT.
  void common(const Side& s) {
    std::memset(s.memory + kGdt, 0, 0x2000);
    std::memset(s.memory + kStack0, 0, 0x10000);
    std::memset(s.memory + kStack3, 0, 0x10000);
    s.segment(kCs0, kCode0, 0xffff, 0x9b);
    s.segment(kDs0, kData, 0xffff, 0x93);
    s.segment(kSs0, kStack0, 0xffff, 0x93);
    s.segment(kCs3, kCode3, 0xffff, 0xfb);
    s.segment(kDs3, kData, 0xffff, 0xf3);
    s.segment(kSs3, kStack3, 0xffff, 0xf3);
    s.segment(kTr, kTss, tr_limit_, 0x8b, 0);
    std::memset(s.memory + kTss, 0, 0x68);
    for (uint32_t at : {4u, 12u}) s.put32(kTss + at, kInnerEsp);  // ESP0 and ESP1
    for (uint32_t at : {8u, 16u}) s.put32(kTss + at, s.sel(kSs0));
    // Faults during an INT's delivery: to the host's ring 0 on the
    // interpreter (it stops there), to a level-0 handler in the emulator.
    for (uint32_t v = 0; v < 32; ++v)
      s.idt(v, s.interpreter ? kRing0Code : kCs0, 0x3000, 0x8e);
    if (s.interpreter) {
      const uint64_t ring0 = uint64_t(0xffff) | uint64_t(kCode0 & 0xffffff) << 16 | uint64_t(0x9b) << 40 |
                             uint64_t(0x40) << 48;
      std::memcpy(s.memory + kGdt + kRing0Code, &ring0, 8);  // DPL 0: the host's
    }
  }

  uint32_t tr_limit_ = 0x67;

  void put_code(const Side& s, int level, const std::vector<uint8_t>& code) {
    std::memcpy(s.memory + (level == 3 ? kCode3 : kCode0), code.data(), code.size());
  }

  void SetUp() override {
    Guest::SetUp();
    shipped_routines();
  }

  Outcome emulator(const Case& c) {
    const Side s{script::host().memory.data(), false, false};
    tr_limit_ = c.tr_limit;
    common(s);
    if (c.paging) identity_paging(s.memory);
    const std::vector<uint8_t> code = c.build(s);
    put_code(s, c.level, code);
    vflags = c.flags;
    emCR0 = EM_CR0_PE | EM_CR0_ET | (c.paging ? EM_CR0_PG : 0);
    emCR3 = c.paging ? kPageDir : 0;
    emGDTR = table_image{0x7ff, kGdt};
    emIDTR = table_image{0x7ff, kIdt};
    emTR = tr_image{11, {}, kTss, c.tr_limit};
    emTRSelector = kTr;
    emCPL = uint32_t(c.level);
    using fixture::segment;
    if (c.v86) {
      emSetRealModeSegment(&emSegs[EM_CS], kV86Code, EM_ATTR_V86);
      emSetRealModeSegment(&emSegs[EM_SS], kV86Stack, EM_ATTR_V86);
      for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSetRealModeSegment(&emSegs[r], kV86Data, EM_ATTR_V86);
    } else if (c.level == 3) {
      emSegs[EM_CS] = segment(kCs3, 0xfb, kCode3, 0xffff, true);
      emSegs[EM_SS] = segment(kSs3, 0xf3, kStack3, 0xffff, true);
      for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSegs[r] = segment(kDs3, 0xf3, kData, 0xffff, true);
    } else {
      emSegs[EM_CS] = segment(kCs0, 0x9b, kCode0, 0xffff, true);
      emSegs[EM_SS] = segment(kSs0, 0x93, kStack0, 0xffff, true);
      for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSegs[r] = segment(kDs0, 0x93, kData, 0xffff, true);
    }
    for (uint32_t r = 0; r < 8; ++r) *emGeneralRegister(r) = 0;
    frame().kernel.esp = kEsp;
    frame().eax = c.eax;
    DecodedInstruction insn;
    EXPECT_EQ(decode(0, &insn), fixture::kNoException) << c.what;
    EXPECT_NE(insn.routine, nullptr) << c.what;
    Outcome o;
    if (!insn.routine) return o;
    frame().kernel.eip = insn.eip;
    emInstructionStart = 0;
    const uint32_t before_esp = frame().kernel.esp;
    const uint16_t before_ss = emSegs[EM_SS].selector;
    // As the dispatcher does: a raised fault is delivered from the state the
    // instruction began with (one INT's delivery raised is delivered already).
    emSnapshotGuest();
    int v = fixture::raised_by([&insn] { insn.routine(&insn); });
    if (v != fixture::kNoException && frame().kernel.esp == before_esp && emSegs[EM_SS].selector == before_ss) {
      // Raised, not yet delivered: the dispatcher's recovery point delivers it.
      const uint32_t raised = uint32_t(v);
      v = fixture::raised_by([raised] { emException(raised, emRaisedError, emPushesError(raised)); });
    }
    emDropGuestSnapshot();
    if (v != fixture::kNoException) {
      // Delivered to its handler: the error code (where the vector has one) on top, the frame above it.
      o.vector = v;
      uint32_t top = emSegs[EM_SS].base + frame().kernel.esp;
      if (emPushesError(uint32_t(v))) {
        std::memcpy(&o.error, guestLinear(top), 4);
        top += 4;
      }
      o.frame_words = frame_words_of(c);
      std::memcpy(o.frame, guestLinear(top), 4 * o.frame_words);
      return o;
    }
    o.cs = emSegs[EM_CS].selector;
    o.eip = frame().kernel.eip;
    o.ss = emSegs[EM_SS].selector;
    o.esp = frame().kernel.esp;
    o.ds = emSegs[EM_DS].selector;
    o.fs = emSegs[EM_FS].selector;
    o.gs = emSegs[EM_GS].selector;
    o.flags = vflags;
    o.eax = frame().eax;
    std::memcpy(o.stack, guestLinear(emSegs[EM_SS].base + o.esp), sizeof o.stack);
    if (c.observe) o.observed = c.observe(script::host().memory.data());
    return o;
  }

  Outcome interpreter(const Case& c) {
    std::vector<uint8_t> memory = script::host().memory;
    const Side s{memory.data(), true, !c.ring0};
    tr_limit_ = c.tr_limit;
    common(s);
    if (c.paging) identity_paging(s.memory);
    const std::vector<uint8_t> code = c.build(s);
    put_code(s, c.level, code);
    std::vector<uint8_t*> frames(memory.size() / 4096);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = &memory[i * 4096];
    cpu::Bus bus{frames.data(), uint32_t(frames.size()), nullptr, nullptr, nullptr, nullptr, nullptr};
    cpu::Cpu* cpu = cpu::create(bus);
    cpu::State& st = cpu::state(cpu);
    const uint16_t big = cpu::AttrDB;
    auto seg = [&](uint16_t sel, uint8_t acc, uint32_t base) {
      return cpu::Segment{s.sel(sel), uint16_t(s.access(acc) | big), base, 0xffff};
    };
    auto v86_seg = [](uint16_t value, bool code) {
      return cpu::Segment{value, uint16_t(0xf3 | (code ? cpu::AttrCode : 0)), uint32_t(value) << 4, 0xffff};
    };
    if (c.v86) {
      st.seg[cpu::SegCS] = v86_seg(kV86Code, true);
      st.seg[cpu::SegSS] = v86_seg(kV86Stack, false);
      for (int r : {cpu::SegES, cpu::SegDS, cpu::SegFS, cpu::SegGS}) st.seg[r] = v86_seg(kV86Data, false);
    } else if (c.level == 3) {
      st.seg[cpu::SegCS] = seg(kCs3, 0xfb, kCode3);
      st.seg[cpu::SegSS] = seg(kSs3, 0xf3, kStack3);
      for (int r : {cpu::SegES, cpu::SegDS, cpu::SegFS, cpu::SegGS}) st.seg[r] = seg(kDs3, 0xf3, kData);
    } else {
      st.seg[cpu::SegCS] = seg(kCs0, 0x9b, kCode0);
      st.seg[cpu::SegSS] = seg(kSs0, 0x93, kStack0);
      for (int r : {cpu::SegES, cpu::SegDS, cpu::SegFS, cpu::SegGS}) st.seg[r] = seg(kDs0, 0x93, kData);
    }
    st.cpl = uint8_t(c.level == 3 ? 3 : 1);
    st.cr0 = cpu::Cr0PE | cpu::Cr0ET | (c.paging ? cpu::Cr0PG : 0);
    st.cr3 = c.paging ? kPageDir : 0;
    st.gdtr = cpu::TableReg{kGdt, 0x7ff};
    st.idtr = cpu::TableReg{kIdt, 0x7ff};
    st.tr = cpu::Segment{kTr, 0x8b, kTss, c.tr_limit};
    st.ldtr = cpu::Segment{0, 0, 0, 0};
    st.eflags = c.flags;
    st.eip = 0;
    st.r[cpu::ESP] = kEsp;
    st.r[cpu::EAX] = c.eax ? s.sel(uint16_t(c.eax)) : 0;
    Outcome o;
    if (c.ring0 && c.level == 0) {
      // IRET at ring 0: the interpreter's play of it on the frame at SS:ESP.
      uint32_t words[9];
      std::memcpy(words, &memory[kStack0 + kEsp], sizeof words);
      const cpu::Fault f = cpu::iret_from_ring0(cpu, words);
      if (f.vector != 0xff) {
        o.vector = f.vector;
        o.error = f.error;
      } else {
        read_state(st, memory, c, &o);
      }
      cpu::destroy(cpu);
      return o;
    }
    const cpu::Event e = cpu::run(cpu, st.icount + 1);
    if (e.stop == cpu::Stop::Exception) {
      o.vector = e.vector;
      o.error = e.has_error ? e.error : 0;
      // The frame the processor would push for its handler.
      uint32_t words[10];
      const unsigned n = cpu::ring0_frame(st, e, words);
      const unsigned first = e.has_error ? 1 : 0;
      o.frame_words = std::min(frame_words_of(c), n - first);
      std::memcpy(o.frame, words + first, 4 * o.frame_words);
    } else if (e.stop == cpu::Stop::SoftInt && c.v86) {
      ring0_entry(st, e, memory, &o);
    } else {
      EXPECT_EQ(e.stop, cpu::Stop::Budget) << c.what;
      read_state(st, memory, c, &o);
    }
    cpu::destroy(cpu);
    return o;
  }

  static void read_state(const cpu::State& st, const std::vector<uint8_t>& memory, const Case& c, Outcome* o) {
    o->cs = st.seg[cpu::SegCS].sel;
    o->eip = st.eip;
    o->ss = st.seg[cpu::SegSS].sel;
    o->esp = st.r[cpu::ESP];
    o->ds = st.seg[cpu::SegDS].sel;
    o->fs = st.seg[cpu::SegFS].sel;
    o->gs = st.seg[cpu::SegGS].sel;
    o->flags = st.eflags;
    o->eax = st.r[cpu::EAX];
    std::memcpy(o->stack, &memory[st.seg[cpu::SegSS].base + o->esp], sizeof o->stack);
    if (c.observe) o->observed = c.observe(memory.data());
  }

  // An interrupt out of a virtual-8086 task, which the interpreter leaves to
  // ring 0: the handler's entry as the gate and the TSS's ring-0 stack name
  // it, over the frame the interpreter says the processor pushes there.
  static void ring0_entry(const cpu::State& st, const cpu::Event& e, const std::vector<uint8_t>& memory,
                          Outcome* o) {
    uint32_t words[10];
    const unsigned n = cpu::ring0_frame(st, e, words);
    uint64_t gate;
    std::memcpy(&gate, &memory[kIdt + e.vector * 8], 8);
    const bool interrupt_gate = ((gate >> 40) & 0x1f) == 0x0e;
    uint32_t esp0;
    uint16_t ss0;
    std::memcpy(&esp0, &memory[kTss + 4], 4);
    std::memcpy(&ss0, &memory[kTss + 8], 2);
    o->cs = uint16_t(gate >> 16);
    o->eip = uint32_t(gate & 0xffff) | (uint32_t(gate >> 32) & 0xffff0000u);
    o->ss = ss0;
    o->esp = esp0 - 4 * n;
    o->flags = st.eflags & ~(kVM | 0x100 | 0x4000 | 0x10000 | (interrupt_gate ? kIF : 0));
    o->eax = st.r[cpu::EAX];
    std::memcpy(o->stack, words, sizeof o->stack);
  }

  void compare(const std::vector<Case>& cases, int* faults) {
    for (const Case& c : cases) {
      Outcome want = interpreter(c);
      for (Difference& d : kDifferences)
        if (d.applies(c, want)) d.adjust(&want), ++d.uses;
      const Outcome got = emulator(c);
      EXPECT_TRUE(same(got, want)) << c.what << "\n  interpreter " << text(want) << "\n  emulator    " << text(got);
      *faults += want.vector != kNone;
    }
  }
  // Cases of which some fault and some do not.
  void compare_mixed(const std::vector<Case>& cases) {
    int faults = 0;
    compare(cases, &faults);
    EXPECT_GT(faults, 0);
    EXPECT_LT(faults, int(cases.size()));
  }
};

std::vector<uint8_t> far_pointer(std::vector<uint8_t> op, uint16_t selector, uint32_t offset) {
  for (int i = 0; i < 4; ++i) op.push_back(uint8_t(offset >> (8 * i)));
  op.push_back(uint8_t(selector));
  op.push_back(uint8_t(selector >> 8));
  return op;
}

// An IRET over the frame words put at linear address at.
std::vector<uint8_t> iret_over(const Side& s, uint32_t at, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) s.put32(at + 4 * uint32_t(i), words[i]);
  return {0xcf};
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

TEST_F(TransferPeers, SegmentLoads) {
  kDifferences[0].uses = 0;
  // Data, stacks and code of DPL 0 and 3, present or not, read-only, execute-only, conforming, an LDT.
  const uint8_t kinds[] = {0x93, 0xf3, 0x13, 0x73, 0x91, 0xf1, 0x9b, 0x99, 0x9f, 0xfb, 0x82};
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (uint8_t kind : kinds)
      for (uint16_t rpl : {0, 3})
        for (bool ss : {false, true}) {
          Case c;
          c.what = std::string(ss ? "MOV SS" : "MOV DS") + " access " + hex(kind) + " RPL " + hex(rpl) + " level " +
                   hex(uint32_t(level));
          c.level = level;
          c.eax = uint32_t(kSel | rpl);
          c.build = [kind, ss](const Side& s) {
            s.segment(kSel, kTarget, 0xffff, kind);
            return std::vector<uint8_t>{0x8e, uint8_t(ss ? 0xd0 : 0xd8)};
          };
          cases.push_back(c);
        }
  for (uint16_t sel : {0x00, 0x03, 0x800}) {
    Case c;
    c.what = "MOV DS " + hex(sel);
    c.level = 3;
    c.eax = sel;
    c.build = [](const Side&) { return std::vector<uint8_t>{0x8e, 0xd8}; };
    cases.push_back(c);
  }
  int faults = 0;
  compare(cases, &faults);
  EXPECT_GT(kDifferences[0].uses, 0) << kDifferences[0].what;
  EXPECT_GT(faults, 0);
  EXPECT_LT(faults, int(cases.size()));
}

TEST_F(TransferPeers, DirectCallsAndJumps) {
  const uint8_t kinds[] = {0x9b, 0xfb, 0x9f, 0xff, 0x1b, 0x93};
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (uint8_t kind : kinds)
      for (uint16_t rpl : {0, 3})
        for (uint32_t offset : {0x1000u, 0x10000u})
          for (bool call : {true, false}) {
            Case c;
            c.what = std::string(call ? "CALL" : "JMP") + " to access " + hex(kind) + " RPL " + hex(rpl) +
                     " offset " + hex(offset) + " level " + hex(uint32_t(level));
            c.level = level;
            c.build = [=](const Side& s) {
              s.segment(kSel, kTarget, 0xffff, kind);
              return far_pointer({uint8_t(call ? 0x9a : 0xea)}, s.sel(uint16_t(kSel | rpl)), offset);
            };
            cases.push_back(c);
          }
  compare_mixed(cases);
}

TEST_F(TransferPeers, CallGates) {
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (uint8_t gate_type : {0x04, 0x0c})
      for (uint8_t gate_dpl : {0x00, 0x60})
        for (bool present : {true, false})
          for (uint8_t target : {0x9b, 0xfb})
            for (uint8_t count : {0, 1, 2, 3})
              for (bool call : {true, false}) {
                Case c;
                c.what = std::string(call ? "CALL" : "JMP") + " through gate type " + hex(gate_type) + " DPL " +
                         hex(gate_dpl >> 5) + (present ? "" : " absent") + " to access " + hex(target) + " with " +
                         hex(count) + " parameters, level " + hex(uint32_t(level));
                c.level = level;
                c.build = [=](const Side& s) {
                  s.segment(kSel, kTarget, 0xffff, target);
                  s.gate(kGateSel, kSel, 0x1000, uint8_t((present ? 0x80 : 0) | gate_dpl | gate_type), count);
                  const uint32_t stack = level == 3 ? kStack3 : kStack0;
                  for (uint32_t i = 0; i < 4; ++i) s.put32(stack + kEsp + 4 * i, 0xaaaa0001u + i);
                  return far_pointer({uint8_t(call ? 0x9a : 0xea)}, s.sel(uint16_t(kGateSel | (level == 3 ? 3 : 0))),
                                     0);
                };
                cases.push_back(c);
              }
  compare_mixed(cases);
}

TEST_F(TransferPeers, FarReturns) {
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (int to : {0, 3})
      for (bool o16 : {false, true})
        for (uint16_t imm : {0, 8}) {
          Case c;
          c.what = std::string("RETF") + (o16 ? " o16" : "") + (imm ? " 8" : "") + " to level " + hex(uint32_t(to)) +
                   " from level " + hex(uint32_t(level));
          c.level = level;
          c.build = [=](const Side& s) {
            const uint32_t stack = level == 3 ? kStack3 : kStack0;
            const uint32_t w = o16 ? 2 : 4;
            const uint32_t words[] = {0x1000, s.sel(to == 3 ? kCs3 : kCs0), 0xaaaa0001, 0xaaaa0002, 0x3000,
                                      s.sel(to == 3 ? kSs3 : kSs0)};
            for (uint32_t i = 0; i < 6; ++i) {
              // The immediate's bytes lie between CS and the outer stack pointer.
              const uint32_t at = i < 2 ? i * w : i < 4 ? 2 * w + (i - 2) * 4 : 2 * w + imm + (i - 4) * w;
              if (i >= 2 && i < 4 && !imm) continue;
              if (o16) s.put16(stack + kEsp + at, uint16_t(words[i]));
              else s.put32(stack + kEsp + at, words[i]);
            }
            std::vector<uint8_t> code;
            if (o16) code.push_back(0x66);
            if (imm) code.insert(code.end(), {0xca, uint8_t(imm), 0x00});
            else code.push_back(0xcb);
            return code;
          };
          cases.push_back(c);
        }
  compare_mixed(cases);
}

TEST_F(TransferPeers, InterruptsThroughTheIdt) {
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (uint8_t type : {0x06, 0x07, 0x0e, 0x0f})
      for (uint8_t dpl : {0x00, 0x60})
        for (bool present : {true, false})
          for (uint16_t target : {kCs0, kCs3}) {
            if (target == kCs3 && level == 0) continue;  // an outer level: the processor refuses it too, by design
            Case c;
            c.what = "INT 40 through gate type " + hex(type) + " DPL " + hex(dpl >> 5) + (present ? "" : " absent") +
                     " to " + hex(target) + " from level " + hex(uint32_t(level));
            c.level = level;
            c.flags = 0x202 | 0x100;
                c.build = [=](const Side& s) {
              s.idt(0x40, target, 0x2000, uint8_t((present ? 0x80 : 0) | dpl | type));
              return std::vector<uint8_t>{0xcd, 0x40};
            };
            cases.push_back(c);
          }
  compare_mixed(cases);
}

// Faults the handler's code segment gives while INT delivers, after the
// gate passed: their vector, error and the frame their own handler gets.
TEST_F(TransferPeers, FaultsWhileAnInterruptIsDelivered) {
  const struct {
    const char* what;
    uint8_t access;  // of the handler's code segment at kSel; 0: the gate names the null selector
    uint32_t offset;
  } targets[] = {
      {"code not present", 0x1b, 0x2000},
      {"a data segment", 0x93, 0x2000},
      {"the null selector", 0, 0x2000},
      {"an offset beyond the limit", 0x9b, 0x10000},
      {"conforming code", 0x9f, 0x2000},
      {"DPL-3 code", 0xfb, 0x2000},
  };
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (const auto& t : targets)
      for (uint8_t type : {0x0e, 0x0f}) {
        Case c;
        c.what = std::string("INT 40 to ") + t.what + " through gate type " + hex(type) + " from level " +
                 hex(uint32_t(level));
        c.level = level;
        c.flags = 0x202 | 0x100;
        c.build = [=](const Side& s) {
          if (t.access) s.segment(kSel, kCode0, 0xffff, t.access);
          s.idt(0x40, t.access ? kSel : 0, t.offset, uint8_t(0xe0 | type));
          return std::vector<uint8_t>{0xcd, 0x40};
        };
        cases.push_back(c);
      }
  compare_mixed(cases);
}

TEST_F(TransferPeers, InterruptReturns) {
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (int to : {0, 3})
      for (uint32_t popped : {0x2u, 0x202u, 0x46d7u})
        for (uint32_t iopl : {0x0u, 0x3000u}) {
          // Level 0 below IOPL 1 is ring 1 above the interpreter's IOPL: by design (below).
          if (level == 0 && iopl == 0 && (popped & 0x200)) continue;
          Case c;
          c.what = "IRET to level " + hex(uint32_t(to)) + " flags " + hex(popped) + " from level " +
                   hex(uint32_t(level)) + " IOPL " + hex(iopl >> 12);
          c.level = level;
          c.flags = 0x2 | iopl;
          c.build = [=](const Side& s) {
            const uint32_t stack = level == 3 ? kStack3 : kStack0;
            const uint32_t flags = (popped & ~0x7000u) | iopl;  // IOPL as it stands
            return iret_over(s, stack + kEsp,
                             {0x1000, s.sel(to == 3 ? kCs3 : kCs0), flags, 0x3000, s.sel(to == 3 ? kSs3 : kSs0)});
          };
          cases.push_back(c);
        }
  compare_mixed(cases);
}

// The TSSs after a switch: the state saved into the old one (its selectors
// by level), the new one's back link, both descriptors' type bytes.
std::string tss_state(const uint8_t* memory, uint32_t new_tss, uint16_t new_sel) {
  std::ostringstream s;
  s << std::hex << " old TSS";
  for (uint32_t at = 0x20; at < 0x60; at += 4) {
    uint32_t w;
    std::memcpy(&w, memory + kTss + at, 4);
    s << " " << stack_word(w);
  }
  uint16_t link;
  std::memcpy(&link, memory + new_tss, 2);
  s << " link " << by_level(link) << " types " << uint32_t(memory[kGdt + kTr + 5] & 0x1f) << " "
    << uint32_t(memory[kGdt + new_sel + 5] & 0x1f);
  return s.str();
}

TEST_F(TransferPeers, TaskSwitches) {
  kDifferences[1].uses = 0;
  kDifferences[3].uses = 0;
  constexpr uint32_t kNewTss = 0x31000;
  constexpr uint16_t kTaskGate = 0x48;
  enum How { kJmp, kCall, kJmpGate, kCallGate, kIret };
  const char* const kHow[] = {"JMP", "CALL", "JMP through a task gate", "CALL through a task gate", "IRET with NT"};
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (How how : {kJmp, kCall, kJmpGate, kCallGate, kIret})
      for (bool tss32 : {true, false})
        for (int task_level : {0, 3})
          for (uint8_t dpl : {0x00, 0x60})
            for (bool busy : {false, true})
              for (uint32_t tr_limit : {0x67u, 0x5fu, 0x5eu}) {
                if ((how == kIret) != busy && dpl) continue;  // the rows that differ only where it matters
                Case c;
                c.what = std::string(kHow[how]) + " to a " + (tss32 ? "32" : "16") + "-bit " +
                         (busy ? "busy" : "available") + " TSS of DPL " + hex(dpl >> 5) + " for level " +
                         hex(uint32_t(task_level)) + " from level " + hex(uint32_t(level)) + ", old TSS limit " +
                         hex(tr_limit);
                c.level = level;
                c.tr_limit = tr_limit;
                c.flags = how == kIret ? 0x4002 : 0x2;
                c.task_gate = how == kJmpGate || how == kCallGate;
                c.to_tss16 = !tss32;
                c.eax = 0;
                c.build = [=](const Side& s) {
                  const uint8_t type = uint8_t((tss32 ? 0x09 : 0x01) | (busy ? 0x02 : 0));
                  s.segment(kNewTr, kNewTss, tss32 ? 0x67 : 0x2b, uint8_t(0x80 | dpl | type), 0);
                  std::memset(s.memory + kNewTss, 0, 0x68);
                  const uint16_t cs = s.sel(task_level == 3 ? kCs3 : kCs0);
                  const uint16_t ss = s.sel(task_level == 3 ? kSs3 : kSs0);
                  const uint16_t ds = s.sel(task_level == 3 ? kDs3 : kDs0);
                  if (tss32) {
                    s.put32(kNewTss + 0x20, 0x1000);
                    s.put32(kNewTss + 0x24, 0x202);
                    for (uint32_t i = 0; i < 8; ++i) s.put32(kNewTss + 0x28 + 4 * i, 0x11111111u * (i + 1));
                    s.put32(kNewTss + 0x38, 0x3000);
                    const uint16_t sels[] = {ds, cs, ss, ds, ds, ds};
                    for (uint32_t i = 0; i < 6; ++i) s.put16(kNewTss + 0x48 + 4 * i, sels[i]);
                  } else {
                    s.put16(kNewTss + 0x0e, 0x1000);
                    s.put16(kNewTss + 0x10, 0x202);
                    for (uint32_t i = 0; i < 8; ++i) s.put16(kNewTss + 0x12 + 2 * i, uint16_t(0x1111 * (i + 1)));
                    s.put16(kNewTss + 0x1a, 0x3000);
                    const uint16_t sels[] = {ds, cs, ss, ds};
                    for (uint32_t i = 0; i < 4; ++i) s.put16(kNewTss + 0x22 + 2 * i, sels[i]);
                  }
                  s.put16(kTss, s.sel(kNewTr));  // the back link an IRET with NT follows
                  s.gate(kTaskGate, kNewTr, 0, uint8_t(0x85 | dpl));
                  const uint16_t target = s.sel(how == kJmpGate || how == kCallGate ? kTaskGate : kNewTr);
                  if (how == kIret) return std::vector<uint8_t>{0xcf};
                  return far_pointer({uint8_t(how == kJmp || how == kJmpGate ? 0xea : 0x9a)},
                                     uint16_t(target | (level == 3 ? 3 : 0)), 0);
                };
                c.observe = [](const uint8_t* memory) { return tss_state(memory, kNewTss, kNewTr); };
                cases.push_back(c);
              }
  compare_mixed(cases);
  EXPECT_GT(kDifferences[1].uses, 0) << kDifferences[1].what;
  EXPECT_GT(kDifferences[3].uses, 0) << kDifferences[3].what;
}

// Out of a virtual-8086 task by INT n and into one by IRET from level 0:
// ring 0 on the interpreter, which names the frame an interrupt pushes there
// and plays a ring-0 IRET; the handler's CS:EIP and stack come from the gate
// and the TSS's ring-0 stack (ring0_entry).
TEST_F(TransferPeers, Virtual8086Tasks) {
  kDifferences[2].uses = 0;
  std::vector<Case> cases;
  for (uint8_t type : {0x0e, 0x0f})
    for (uint8_t dpl : {0x00, 0x60})
      for (bool present : {true, false})
        for (uint16_t target : {kCs0, kCs3})
          for (uint32_t iopl : {0u, kIOPL3}) {
            Case c;
            c.what = "INT 40 in a virtual-8086 task, IOPL " + hex(iopl >> 12) + ", through gate type " + hex(type) +
                     " DPL " + hex(dpl >> 5) + (present ? "" : " absent") + " to " + hex(target);
            c.level = 3;
            c.v86 = c.ring0 = true;
            c.flags = 0x2 | kVM | kIF | 0x100 | iopl;
            c.build = [=](const Side& s) {
              s.idt(0x40, target, 0x2000, uint8_t((present ? 0x80 : 0) | dpl | type));
              return std::vector<uint8_t>{0xcd, 0x40};
            };
            cases.push_back(c);
          }
  for (uint32_t eip : {0x1234u, 0x12345u})
    for (uint32_t popped : {kVM | kIF | 0x2, kVM | kIOPL3 | 0x100 | 0x4000 | 0x2, kVM | kIF | 0x802a | 0x8d5}) {
      Case c;
      c.what = "IRET from level 0 into a virtual-8086 task at " + hex(eip) + " flags " + hex(popped);
      c.level = 0;
      c.ring0 = true;
      c.build = [=](const Side& s) {
        return iret_over(s, kStack0 + kEsp, {eip, kV86Code, popped, 0x3000, kV86Stack, 0x1100, kV86Data, 0x1300, 0x1400});
      };
      cases.push_back(c);
    }
  compare_mixed(cases);
  EXPECT_GT(kDifferences[2].uses, 0) << kDifferences[2].what;
}

// Task switches into virtual-8086 tasks and into tasks whose data
// registers name their LDT, with paging off and on (the new task's CR3 a
// second directory over the same tables).
TEST_F(TransferPeers, TaskSwitchesIntoVirtual8086AndLdtTasks) {
  constexpr uint32_t kNewTss = 0x31000, kLdt = 0x32000;
  constexpr uint16_t kLdtSel = 0x60, kLdtData = 0x0c;
  enum How { kJmp, kCall, kIret };
  const char* const kHow[] = {"JMP", "CALL", "IRET with NT"};
  std::vector<Case> cases;
  for (int level : {0, 3})
    for (How how : {kJmp, kCall, kIret})
      for (bool v86 : {true, false})
        for (int task_level : {0, 3})
          for (bool paging : {false, true}) {
            if (v86 && task_level == 0) continue;  // a virtual-8086 task runs at level 3
            Case c;
            c.what = std::string(kHow[how]) + " to a " + (v86 ? "virtual-8086 task" : "task of level " + hex(uint32_t(task_level))) +
                     " with an LDT from level " + hex(uint32_t(level)) + (paging ? ", paging" : "");
            c.level = level;
            c.paging = paging;
            c.flags = how == kIret ? 0x4002 : 0x2;
            c.build = [=](const Side& s) {
              s.segment(kNewTr, kNewTss, 0x67, uint8_t(how == kIret ? 0x8b : 0x89), 0);
              s.segment(kLdtSel, kLdt, 0xff, 0x82, 0);
              std::memset(s.memory + kLdt, 0, 0x100);
              const uint8_t data_access = s.access(task_level == 3 ? 0xf3 : 0x93);
              const uint64_t data = 0xffff | uint64_t(kData & 0xffffff) << 16 | uint64_t(data_access) << 40 |
                                    uint64_t(0x40) << 48;
              std::memcpy(s.memory + kLdt + (kLdtData & ~7u), &data, 8);
              std::memset(s.memory + kNewTss, 0, 0x68);
              s.put32(kNewTss + 0x1c, paging ? kPageDir2 : 0);
              s.put32(kNewTss + 0x20, 0x1000);
              s.put32(kNewTss + 0x24, v86 ? kVM | kIF | 0x2 : 0x202);
              for (uint32_t i = 0; i < 8; ++i) s.put32(kNewTss + 0x28 + 4 * i, 0x11111111u * (i + 1));
              s.put32(kNewTss + 0x38, 0x3000);
              const uint16_t rpl = task_level == 3 ? 3 : 0;
              const uint16_t cs = v86 ? kV86Code : s.sel(task_level == 3 ? kCs3 : kCs0);
              const uint16_t ss = v86 ? kV86Stack : s.sel(task_level == 3 ? kSs3 : kSs0);
              const uint16_t ds = v86 ? kV86Data : s.sel(uint16_t(kLdtData | rpl));
              const uint16_t sels[] = {ds, cs, ss, ds, uint16_t(v86 ? 0x1500 : ds), uint16_t(v86 ? 0x1600 : 0)};
              for (uint32_t i = 0; i < 6; ++i) s.put16(kNewTss + 0x48 + 4 * i, sels[i]);
              s.put16(kNewTss + 0x60, kLdtSel);
              s.put16(kTss, s.sel(kNewTr));
              if (how == kIret) return std::vector<uint8_t>{0xcf};
              return far_pointer({uint8_t(how == kJmp ? 0xea : 0x9a)}, uint16_t(s.sel(kNewTr) | (level == 3 ? 3 : 0)),
                                 0);
            };
            c.observe = [paging](const uint8_t* memory) {
              std::string o = tss_state(memory, kNewTss, kNewTr);
              if (!paging) return o;
              // The accessed and dirty bits both sides left in the tables.
              uint32_t pde, pte_tss, pte_old;
              std::memcpy(&pde, memory + kPageDir2, 4);
              std::memcpy(&pte_tss, memory + kPageTable + (kNewTss >> 12) * 4, 4);
              std::memcpy(&pte_old, memory + kPageTable + (kTss >> 12) * 4, 4);
              return o + " pde " + hex(pde) + " ptes " + hex(pte_tss) + " " + hex(pte_old);
            };
            cases.push_back(c);
          }
  int faults = 0;
  compare(cases, &faults);
  EXPECT_LT(faults, int(cases.size()));
}

// Where guest level 0 and the interpreter's ring 1 differ by design: level 0
// changes IF and IOPL as the processor's ring 0 does, ring 1 keeps them
// (IOPL never changes there, IF only at an IOPL of 1 or more).
TEST_F(TransferPeers, LevelZeroIsNotRingOne) {
  const struct {
    const char* what;
    uint32_t flags;   // before
    uint8_t opcode;   // IRET
    uint32_t popped;
    uint32_t differ;  // the flag bits only the emulator changes
  } rows[] = {
      {"IRET at IOPL 0 sets IF", 0x2, 0xcf, 0x202, 0x200},
      {"IRET raises IOPL", 0x2, 0xcf, 0x3002, 0x3000},
      {"IRET at IOPL 3 lowers IOPL", 0x3002, 0xcf, 0x0002, 0x3000},
  };
  for (const auto& r : rows) {
    Case c;
    c.what = r.what;
    c.level = 0;
    c.flags = r.flags;
    c.build = [&r](const Side& s) {
      const uint32_t words[] = {0x1000, s.sel(kCs0), r.popped};
      for (uint32_t i = 0; i < 3; ++i) s.put32(kStack0 + kEsp + 4 * i, words[i]);
      return std::vector<uint8_t>{r.opcode};
    };
    Outcome want = interpreter(c);
    const Outcome got = emulator(c);
    ASSERT_EQ(want.vector, kNone) << r.what;
    EXPECT_EQ(want.flags & r.differ, r.flags & r.differ) << r.what << ": ring 1 keeps them";
    EXPECT_EQ(got.flags & r.differ, r.popped & r.differ) << r.what << ": level 0 takes them";
    want.flags = (want.flags & ~r.differ) | (r.popped & r.differ);
    EXPECT_TRUE(same(got, want)) << r.what << "\n  interpreter " << text(want) << "\n  emulator    " << text(got);
  }
}

}  // namespace
