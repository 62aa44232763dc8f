// The engines against each other and against the expected outcome, in
// virtual-8086 mode with paging: writes into running and linked blocks,
// code written by another writer while the guest waits on a port, pages
// remapped under a linked block, faults and budgets at each position of a
// block, far transfers (and, in flat 32-bit code at CPL 3, far transfers
// into CS itself under a descriptor changed by the guest or the host), and
// an interrupt raised while a long block loops.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t RamSize = 0x200000;
constexpr uint32_t PageDir = 0x100000, PageTable = 0x101000, TssAt = 0x180000;
constexpr uint32_t MapOffset = 0x68, MapBytes = 0x80;
constexpr uint16_t CodeSeg = 0x1000, StackSeg = 0x2000, DataSeg = 0x3000, ExtraSeg = 0x4000;
constexpr uint16_t Entry = 0x100, StackSp = 0x1000;
// Linear pages left unmapped: one in each of the stack, data and extra segments.
constexpr uint32_t HoleSs = StackSeg * 16 + 0x8000, HoleDs = DataSeg * 16 + 0x8000, HoleEs = ExtraSeg * 16 + 0x8000;

const char* const engines[] = {"step", "threaded", "translate"};

uint32_t code_lin(uint16_t off) { return CodeSeg * 16u + off; }

// A guest machine: 2 MiB identity-mapped but for the holes, a TSS whose I/O
// bitmap allows every port, code at 1000:0100, IOPL 3, IF set.
struct Machine {
  std::vector<uint8_t> ram;
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  std::function<void(Machine&, uint16_t)> on_port;  // a port access, IN or OUT

  static uint32_t io_in(void* ctx, uint16_t port, unsigned) {
    auto* m = static_cast<Machine*>(ctx);
    if (m->on_port) m->on_port(*m, port);
    return 0;
  }
  static void io_out(void* ctx, uint16_t port, unsigned, uint32_t) {
    auto* m = static_cast<Machine*>(ctx);
    if (m->on_port) m->on_port(*m, port);
  }

  explicit Machine(const char* engine) : ram(RamSize) {
    for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
    for (uint32_t i = 0; i < RamSize / 4096; ++i) pte(i << 12, (i << 12) | 7);
    for (uint32_t hole : {HoleSs, HoleDs, HoleEs}) pte(hole, 0);
    put32(PageDir, PageTable | 7);
    ram[TssAt + 0x66] = MapOffset;
    ram[TssAt + MapOffset + MapBytes] = 0xFF;
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    bus.ctx = this;
    bus.io_in = io_in;
    bus.io_out = io_out;
    setenv("VEXAL_CPU_ENGINE", engine, 1);
    c = cpu::create(bus);
    unsetenv("VEXAL_CPU_ENGINE");
    cpu::State& s = cpu::state(c);
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET | cpu::Cr0PG;
    s.cr3 = PageDir;
    s.eflags = 2 | cpu::FlagVM | cpu::FlagIOPL | cpu::FlagIF;
    s.cpl = 3;
    cpu::load_segment_v86(s, cpu::SegCS, CodeSeg);
    cpu::load_segment_v86(s, cpu::SegSS, StackSeg);
    cpu::load_segment_v86(s, cpu::SegDS, DataSeg);
    cpu::load_segment_v86(s, cpu::SegES, ExtraSeg);
    cpu::load_segment_v86(s, cpu::SegFS, DataSeg);
    cpu::load_segment_v86(s, cpu::SegGS, DataSeg);
    s.eip = Entry;
    s.r[cpu::ESP] = StackSp;
    s.tr = cpu::Segment{0x28, 0x8B, TssAt, MapOffset + MapBytes};
    s.gdtr = cpu::TableReg{0, 0xFF};
    s.idtr = cpu::TableReg{0, 0};  // every event stops run()
  }
  ~Machine() { cpu::destroy(c); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void put32(uint32_t at, uint32_t v) { std::memcpy(&ram[at], &v, 4); }
  void pte(uint32_t lin, uint32_t v) { put32(PageTable + (lin >> 12) * 4, v); }
  void code(uint16_t off, const std::vector<uint8_t>& bytes) {
    std::memcpy(&ram[code_lin(off)], bytes.data(), bytes.size());
  }
  cpu::Event run(uint64_t n = 1000000) { return cpu::run(c, cpu::state(c).icount + n); }
  cpu::State& s() { return cpu::state(c); }
};

// What a run leaves: the state the engines must agree on, and memory.
struct Outcome {
  cpu::Stop stop;
  uint8_t vector;
  uint32_t error, cr2;
  uint32_t r[8];
  uint32_t eip, eflags;
  uint16_t cs;
  uint32_t cs_base;
  uint64_t icount;
  uint64_t ram_hash;
  cpu::X87 x87;
};

Outcome outcome(Machine& m, const cpu::Event& e) {
  Outcome o{};
  o.stop = e.stop;
  o.vector = e.vector;
  o.error = e.error;
  o.cr2 = m.s().cr2;
  std::memcpy(o.r, m.s().r, sizeof o.r);
  o.eip = m.s().eip;
  o.eflags = m.s().eflags;
  o.cs = m.s().seg[cpu::SegCS].sel;
  o.cs_base = m.s().seg[cpu::SegCS].base;
  o.icount = m.s().icount;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < m.ram.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, &m.ram[i], 8);
    h = (h ^ w) * 1099511628211ull;
  }
  o.ram_hash = h;
  o.x87 = m.s().x87;
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(int(a.stop), int(b.stop));
  EXPECT_EQ(a.vector, b.vector);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.cr2, b.cr2);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(a.r[i], b.r[i]) << "register " << i;
  EXPECT_EQ(a.eip, b.eip);
  EXPECT_EQ(a.eflags, b.eflags);
  EXPECT_EQ(a.cs, b.cs);
  EXPECT_EQ(a.cs_base, b.cs_base);
  EXPECT_EQ(a.icount, b.icount);
  EXPECT_EQ(a.ram_hash, b.ram_hash);
  const cpu::X87 &x = a.x87, &y = b.x87;
  EXPECT_EQ(x.cw, y.cw);
  EXPECT_EQ(x.sw, y.sw);
  EXPECT_EQ(x.tw, y.tw);
  EXPECT_EQ(x.opcode, y.opcode);
  EXPECT_EQ(x.ip, y.ip);
  EXPECT_EQ(x.dp, y.dp);
  EXPECT_EQ(x.cs, y.cs);
  EXPECT_EQ(x.ds, y.ds);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(x.st[i].sig, y.st[i].sig) << "R" << i;
    EXPECT_EQ(x.st[i].se, y.st[i].se) << "R" << i;
  }
}

// Runs body on a fresh machine per engine, checks each outcome with check
// and the engines' outcomes against each other.
void on_every_engine(const std::function<Outcome(Machine&)>& body, const std::function<void(const Outcome&)>& check) {
  std::vector<Outcome> seen;
  for (const char* e : engines) {
    SCOPED_TRACE(e);
    Machine m(e);
    seen.push_back(body(m));
    check(seen.back());
  }
  for (size_t i = 1; i < seen.size(); ++i) expect_same(seen[0], seen[i]);
}

// Small 16-bit code pieces.
void w16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
std::vector<uint8_t> call_at(uint16_t from, uint16_t to) {  // CALL rel16 placed at from
  std::vector<uint8_t> v{0xE8};
  w16(v, uint16_t(to - (from + 3)));
  return v;
}
std::vector<uint8_t> store_cs(uint16_t off, uint8_t value) {  // MOV BYTE [CS:off], value
  std::vector<uint8_t> v{0x2E, 0xC6, 0x06};
  w16(v, off);
  v.push_back(value);
  return v;
}
std::vector<uint8_t> store_cs16(uint16_t off, uint16_t value) {  // MOV WORD [CS:off], value
  std::vector<uint8_t> v{0x2E, 0xC7, 0x06};
  w16(v, off);
  w16(v, value);
  return v;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
const std::vector<uint8_t> Int3{0xCC};
// The subroutine the cases call: MOV AL, imm (the byte at +1); ADD BL, AL; RET.
std::vector<uint8_t> add_sub(uint8_t imm) { return {0xB0, imm, 0x00, 0xC3, 0xC3}; }

uint32_t bl(const Outcome& o) { return o.r[cpu::EBX] & 0xFF; }

// Runs code at Entry in one run() on every engine: it ends at its INT3 after
// insns instructions, and check holds; returns the outcome.
Outcome run_to_int3(const std::vector<uint8_t>& code, uint64_t insns,
                    const std::function<void(const Outcome&)>& check) {
  Outcome whole{};
  on_every_engine(
      [&](Machine& m) {
        m.code(Entry, code);
        return outcome(m, m.run());
      },
      [&](const Outcome& o) {
        EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
        EXPECT_EQ(o.icount, insns);
        check(o);
        whole = o;
      });
  return whole;
}

// ---- writes to code ----

TEST(EngineTest, WriteIntoTheRunningBlockTakesEffectBeforeTheWrittenInstruction) {
  struct Case {
    const char* what;
    uint16_t gap;  // bytes of MOV BL,1 between the store and the written MOV AL
  };
  for (const Case& k : {Case{"the next instruction", 0}, Case{"two instructions on", 4}}) {
    SCOPED_TRACE(k.what);
    on_every_engine(
        [&](Machine& m) {
          const uint16_t target = uint16_t(Entry + 6 + k.gap);
          std::vector<uint8_t> gap;
          for (unsigned i = 0; i < k.gap; i += 2) gap.insert(gap.end(), {0xB3, 0x01});
          m.code(Entry, cat({store_cs(uint16_t(target + 1), 0x42), gap, {0xB0, 0x11}, Int3}));
          return outcome(m, m.run());
        },
        [](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(o.r[cpu::EAX] & 0xFF, 0x42u);
        });
  }
}

TEST(EngineTest, AnImmediateRewrittenJustBeforeItsInstructionRuns) {
  // A store of the immediate's first byte as it is (code on this page has
  // rewritten an immediate before), the stores of the new immediate, the
  // instruction, the check that reads what it did (MOV AX,[CS:data] where
  // it wrote memory); INT3.
  const uint16_t data = Entry + 0x80;  // on the code's page
  const uint8_t lo = uint8_t(data), hi = uint8_t(data >> 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> insn;
    std::vector<uint8_t> imm;  // its new immediate, its last bytes
    bool bytewise;             // a MOV BYTE for each byte, else one MOV WORD
    std::vector<uint8_t> check;
    unsigned reg;
    uint32_t value;  // of reg after it
  };
  const std::vector<uint8_t> load{0x2E, 0x8B, 0x06, lo, hi};
  const Case cases[] = {
      {"ADD BX of a 16-bit immediate, a byte at a time", {0x81, 0xC3, 0x11, 0x00}, {0x22, 0x01}, true, {}, cpu::EBX,
       0x0122},
      {"ADD BX of a 16-bit immediate, in one word", {0x81, 0xC3, 0x11, 0x00}, {0x22, 0x01}, false, {}, cpu::EBX,
       0x0122},
      {"a byte immediate ADD sign-extends", {0x83, 0xC3, 0x01}, {0xFE}, true, {}, cpu::EBX, 0xFFFE},
      {"ADD AL of an immediate", {0x04, 0x11}, {0x42}, true, {}, cpu::EAX, 0x42},
      {"MOV of a 32-bit immediate to a register", {0x66, 0xB8, 0x11, 0x00, 0x00, 0x00}, {0x01, 0x02, 0x03, 0x04},
       true, {}, cpu::EAX, 0x04030201},
      {"MOV of an immediate to memory on the code's page", {0x2E, 0xC7, 0x06, lo, hi, 0x11, 0x00}, {0x34, 0x12},
       true, load, cpu::EAX, 0x1234},
      {"ADD of an immediate to memory on the code's page", {0x2E, 0x81, 0x06, lo, hi, 0x11, 0x00}, {0x34, 0x12},
       false, load, cpu::EAX, 0x1234},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const unsigned stores = 6 + (k.bytewise ? 6 * unsigned(k.imm.size()) : 7);
    const unsigned imm_in_insn = unsigned(k.insn.size() - k.imm.size());
    const uint16_t imm_at = uint16_t(Entry + stores + imm_in_insn);
    std::vector<uint8_t> v = store_cs(imm_at, k.insn[imm_in_insn]);
    if (!k.bytewise) v = cat({v, store_cs16(imm_at, uint16_t(k.imm[0] | k.imm[1] << 8))});
    for (unsigned i = 0; k.bytewise && i < k.imm.size(); ++i) v = cat({v, store_cs(uint16_t(imm_at + i), k.imm[i])});
    on_every_engine(
        [&](Machine& m) {
          m.code(Entry, cat({v, k.insn, k.check, Int3}));
          return outcome(m, m.run());
        },
        [&](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(o.r[k.reg], k.value);
        });
  }
}

TEST(EngineTest, ALoopRewritingItsImmediateWithBudgetsEndingAtEachPosition) {
  // XOR BX,BX; MOV CX,3; L: ADD BX,0011h; MOV [CS:L+2],CX; DEC CX; JNZ L; INT3:
  // each round adds the count the round before wrote.
  const uint16_t loop = Entry + 5;
  std::vector<uint8_t> code{0x31, 0xDB, 0xB9, 0x03, 0x00, 0x81, 0xC3, 0x11, 0x00, 0x2E, 0x89, 0x0E};
  w16(code, uint16_t(loop + 2));
  code.insert(code.end(), {0x49, 0x75, uint8_t(loop - (Entry + code.size() + 3))});
  code.push_back(0xCC);
  constexpr unsigned Insns = 2 + 3 * 4 + 1;
  const Outcome whole = run_to_int3(code, Insns, [](const Outcome& o) {
    EXPECT_EQ(o.r[cpu::EBX] & 0xFFFF, 0x11u + 3 + 2);
  });
  for (unsigned n = 1; n < Insns; ++n) {
    SCOPED_TRACE(n);
    on_every_engine(
        [&](Machine& m) {
          m.code(Entry, code);
          for (unsigned i = 0; i < 2 * Insns; ++i) {  // pieces of n instructions
            const cpu::Event e = m.run(n);
            if (e.stop != cpu::Stop::Budget) return outcome(m, e);
          }
          return Outcome{};
        },
        [&](const Outcome& o) { expect_same(o, whole); });
  }
}

TEST(EngineTest, AReadModifyWriteOfTheNextInstruction) {
  // ADD BX,AX; ADD CX,AX; the operation on BYTE [CS:next+1]; next: MOV AL,11h; INT3.
  struct Case {
    const char* what;
    std::vector<uint8_t> op;   // CS prefix, opcode, ModRM of a disp16 operand
    std::vector<uint8_t> imm;  // after the displacement
    uint8_t al;
  };
  const Case cases[] = {
      {"INC", {0x2E, 0xFE, 0x06}, {}, 0x12},
      {"ADD of an immediate", {0x2E, 0x80, 0x06}, {0x30}, 0x41},
      {"NOT", {0x2E, 0xF6, 0x16}, {}, 0xEE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    on_every_engine(
        [&](Machine& m) {
          std::vector<uint8_t> op = k.op;
          w16(op, uint16_t(Entry + 4 + op.size() + 2 + k.imm.size() + 1));
          m.code(Entry, cat({{0x01, 0xC3, 0x01, 0xC1}, op, k.imm, {0xB0, 0x11}, Int3}));
          return outcome(m, m.run());
        },
        [&](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(o.r[cpu::EAX] & 0xFF, k.al);
        });
  }
}

TEST(EngineTest, RepStosOverTheNextInstructions) {
  // PUSH CS; POP ES; MOV DI, next; MOV AL, 90h; MOV CX, 2; REP STOSB; MOV BL, 5 (overwritten); INT3
  on_every_engine(
      [](Machine& m) {
        const uint16_t next = Entry + 12;
        std::vector<uint8_t> v{0x0E, 0x07, 0xBF};
        w16(v, next);
        v.insert(v.end(), {0xB0, 0x90, 0xB9, 0x02, 0x00, 0xF3, 0xAA, 0xB3, 0x05, 0xCC});
        m.code(Entry, v);
        return outcome(m, m.run());
      },
      [](const Outcome& o) {
        EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
        EXPECT_EQ(bl(o), 0u);
      });
}

TEST(EngineTest, WriteIntoALinkedSuccessorIsSeenOnTheNextEntry) {
  // The subroutine on the caller's page (below it) and on another page.
  for (uint16_t sub : {uint16_t(0x00E0), uint16_t(0x1100)}) {
    SCOPED_TRACE(sub);
    on_every_engine(
        [&](Machine& m) {
          // XOR BX,BX; MOV CX,2; L: CALL sub; MOV [CS:sub+1],22h; DEC CX; JNZ L; INT3
          const uint16_t loop = Entry + 5;
          m.code(sub, add_sub(0x11));
          m.code(Entry, cat({{0x31, 0xDB, 0xB9, 0x02, 0x00}, call_at(loop, sub), store_cs(uint16_t(sub + 1), 0x22),
                             {0x49, 0x75, uint8_t(loop - (loop + 3 + 6 + 3))}, Int3}));
          return outcome(m, m.run());
        },
        [](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(bl(o), 0x33u);
        });
  }
}

TEST(EngineTest, WritesAtTheEdgesOfInstructionsAreSeenOnTheNextEntry) {
  // XOR BX,BX; MOV CX,2; L: CALL sub; a byte of data written on the
  // subroutine's page (after its code), the store; DEC CX; JNZ L; INT3: the
  // second call runs the subroutine as written.
  struct Case {
    const char* what;
    uint16_t sub;
    std::vector<uint8_t> code;  // of the subroutine
    std::vector<uint8_t> store;
    uint32_t bx;
  };
  const uint16_t low = 0x00E0, page = 0x1000;  // the first byte of a word of 32 bytes, of a page
  const std::vector<uint8_t> inc_first{0x43, 0xB0, 0x11, 0x00, 0xC3, 0xC3};  // INC BX; MOV AL,11h; ADD BL,AL; RET
  const Case cases[] = {
      // MOV AL,11h; ADD BL,AL; RET; RET: the first RET becomes INC BX.
      {"the last byte of a block", low, {0xB0, 0x11, 0x00, 0xC3, 0xC3, 0xC3}, store_cs(low + 4, 0x43), 0x23},
      // CMP CL,FFh; JE +0 ends a block; the MOV AL after it becomes ADD AL.
      {"the byte just past a block's end", low, {0x80, 0xF9, 0xFF, 0x74, 0x00, 0xB0, 0x11, 0x00, 0xC3, 0xC3},
       store_cs(low + 5, 0x04), 0x33},
      // A zero before the subroutine and a NOP over its INC BX.
      {"a word over two words of the byte map", low, inc_first, store_cs16(low - 1, 0x9000), 0x23},
      {"a word over two pages", page, inc_first, store_cs16(page - 1, 0x9000), 0x23},
      // JMP +2 over two bytes of data: the word writes the last of them and
      // turns the MOV AL after them into ADD AL.
      {"the end of bytes a followed jump skips and the instruction after them", low,
       {0xEB, 0x02, 0x00, 0x00, 0xB0, 0x11, 0x00, 0xC3, 0xC3}, store_cs16(low + 3, 0x0455), 0x33},
      // ADD BX,0011h; RET.
      {"one byte of a 16-bit immediate", low, {0x81, 0xC3, 0x11, 0x00, 0xC3}, store_cs(low + 2, 0x22), 0x33},
      {"both bytes of a 16-bit immediate, one at a time", low, {0x81, 0xC3, 0x11, 0x00, 0xC3},
       cat({store_cs(low + 2, 0x22), store_cs(low + 3, 0x01)}), 0x133},
      // ADD BX,+1; RET: the byte becomes -1.
      {"a byte immediate the operation sign-extends", low, {0x83, 0xC3, 0x01, 0xC3}, store_cs(low + 2, 0xFF), 0},
      // ADD BL,11h; JNZ +0; RET.
      {"the immediate of an operation fused with the jump after it", low, {0x80, 0xC3, 0x11, 0x75, 0x00, 0xC3},
       store_cs(low + 2, 0x22), 0x33},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    on_every_engine(
        [&](Machine& m) {
          const uint16_t loop = Entry + 5;
          const std::vector<uint8_t> stores = cat({store_cs(uint16_t(k.sub + 0x18), 0), k.store});
          m.code(k.sub, k.code);
          m.code(Entry, cat({{0x31, 0xDB, 0xB9, 0x02, 0x00}, call_at(loop, k.sub), stores,
                             {0x49, 0x75, uint8_t(loop - (loop + 3 + stores.size() + 3))}, Int3}));
          return outcome(m, m.run());
        },
        [&](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(o.r[cpu::EBX] & 0xFFFF, k.bx);
        });
  }
}

TEST(EngineTest, AWordOverTheWritersLastByteAndTheNextInstruction) {
  // MOV WORD [CS:Entry+6], B3B3h writes its own last byte (B3 already) and
  // turns the MOV AL,11h after it into MOV BL,11h.
  on_every_engine(
      [](Machine& m) {
        m.code(Entry, cat({store_cs16(Entry + 6, 0xB3B3), {0xB0, 0x11}, Int3}));
        return outcome(m, m.run());
      },
      [](const Outcome& o) {
        EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
        EXPECT_EQ(o.r[cpu::EAX] & 0xFF, 0u);
        EXPECT_EQ(bl(o), 0x11u);
      });
}

TEST(EngineTest, ABlockSharingBytesWithADroppedOneIsStillWatched) {
  // sub: MOV AL,11h; ADD BL,AL; RET, entered at sub + 2 (a block of ADD and
  // RET) and at sub. MOV AL,5; XOR BX,BX; CALL sub+2; CALL sub; the MOV's
  // immediate written (the block from sub dropped); CALL sub+2; ADD BL,AL
  // written into ADD AL,AL; CALL sub+2; INT3.
  const uint16_t sub = 0x00E0;
  on_every_engine(
      [&](Machine& m) {
        m.code(sub, add_sub(0x11));
        m.code(Entry, cat({{0xB0, 0x05, 0x31, 0xDB}, call_at(Entry + 4, sub + 2), call_at(Entry + 7, sub),
                           store_cs(sub + 1, 0x22), call_at(Entry + 16, sub + 2), store_cs(sub + 3, 0xC0),
                           call_at(Entry + 25, sub + 2), Int3}));
        return outcome(m, m.run());
      },
      [](const Outcome& o) {
        EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
        EXPECT_EQ(o.r[cpu::EAX] & 0xFF, 0x22u);
        EXPECT_EQ(bl(o), 0x27u);
      });
}

TEST(EngineTest, DataWrittenBetweenABlocksInstructionsAndCodeWrittenByAnotherWriter) {
  // The subroutine jumps over two bytes of data: JMP +2; 00 00; MOV AL,11h;
  // ADD BL,AL; RET. CALL sub; MOV [CS:sub+2],55h; CALL sub; INT3 runs twice;
  // between the runs the other writer changes the MOV's immediate or nothing.
  struct Case {
    const char* what;
    uint8_t imm;  // the MOV's immediate in the second run
    uint32_t bl;
  };
  const uint16_t sub = 0x00E0;
  for (const Case& k : {Case{"the same code", 0x11, 0x44}, Case{"a new immediate", 0x22, 0x66}}) {
    SCOPED_TRACE(k.what);
    on_every_engine(
        [&](Machine& m) {
          m.code(sub, {0xEB, 0x02, 0x00, 0x00, 0xB0, 0x11, 0x00, 0xC3, 0xC3});
          m.code(Entry, cat({call_at(Entry, sub), store_cs(sub + 2, 0x55), call_at(Entry + 9, sub), Int3}));
          cpu::Event e = m.run();
          EXPECT_EQ(int(e.stop), int(cpu::Stop::SoftInt));
          m.ram[code_lin(sub + 5)] = k.imm;
          m.s().eip = Entry;
          return outcome(m, m.run());
        },
        [&](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
          EXPECT_EQ(bl(o), k.bl);
        });
  }
}

TEST(EngineTest, CodeWrittenByAnotherWriterDuringAPortReadRuns) {
  // XOR BX,BX; CALL sub; IN AL,60h; MOV BH,1; CALL sub; INT3. During the IN
  // the other writer changes the subroutine and the MOV BH after the IN.
  const uint16_t sub = 0x00E0, after_in = Entry + 7;
  on_every_engine(
      [&](Machine& m) {
        m.code(sub, add_sub(0x11));
        m.code(Entry, cat({{0x31, 0xDB}, call_at(Entry + 2, sub), {0xE4, 0x60, 0xB7, 0x01},
                           call_at(after_in + 2, sub), Int3}));
        m.on_port = [&](Machine& mm, uint16_t) {
          mm.ram[code_lin(sub + 1)] = 0x22;
          mm.ram[code_lin(after_in + 1)] = 0x05;
        };
        return outcome(m, m.run());
      },
      [](const Outcome& o) {
        EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
        EXPECT_EQ(bl(o), 0x33u);
        EXPECT_EQ((o.r[cpu::EBX] >> 8) & 0xFF, 5u);
      });
}

TEST(EngineTest, CodeWrittenBetweenRunsRuns) {
  const uint16_t sub = 0x00E0;
  on_every_engine(
      [&](Machine& m) {
        m.code(sub, add_sub(0x11));
        m.code(Entry, cat({call_at(Entry, sub), Int3}));
        cpu::Event e = m.run();
        EXPECT_EQ(int(e.stop), int(cpu::Stop::SoftInt));
        m.ram[code_lin(sub + 1)] = 0x22;  // as a program loaded where another ran
        m.s().eip = Entry;
        return outcome(m, m.run());
      },
      [](const Outcome& o) { EXPECT_EQ(bl(o), 0x33u); });
}

TEST(EngineTest, APageRemappedUnderItsBlocksRunsTheNewFrame) {
  // Linear page 16000h holds a subroutine at CS:6000h in frame 16000h; an
  // OUT remaps it to frame 17000h, and the port's owner invalidates the
  // page or the whole TLB.
  const uint16_t sub = 0x6000, loop = Entry + 5;
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t new_imm;  // of the copy in the new frame
    uint32_t bl;
  };
  const Case cases[] = {
      // XOR BX,BX; MOV CX,2; L: CALL 6000h; OUT 70h,AL; DEC CX; JNZ L; INT3:
      // the call's link leads to the old frame's block.
      {"a linked block",
       cat({{0x31, 0xDB, 0xB9, 0x02, 0x00}, call_at(loop, sub),
            {0xE6, 0x70, 0x49, 0x75, uint8_t(loop - (loop + 3 + 2 + 3))}, Int3}),
       0x22, 0x33},
      // XOR BX,BX; CALL 6000h; OUT 70h,AL; CALL 6000h; MOV [CS:6001h],33h;
      // CALL 6000h; INT3: the new frame holds the same bytes, and the write
      // after the remap goes to it.
      {"a write after a remap to the same code",
       cat({{0x31, 0xDB}, call_at(Entry + 2, sub), {0xE6, 0x70}, call_at(Entry + 7, sub), store_cs(sub + 1, 0x33),
            call_at(Entry + 16, sub), Int3}),
       0x11, 0x55},
  };
  for (const Case& k : cases)
    for (bool whole : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (whole ? ", flush_tlb" : ", invlpg"));
      on_every_engine(
          [&](Machine& m) {
            m.code(sub, add_sub(0x11));
            std::memcpy(&m.ram[0x17000], add_sub(k.new_imm).data(), 5);
            m.code(Entry, k.code);
            m.on_port = [&](Machine& mm, uint16_t) {
              mm.pte(code_lin(sub), 0x17000 | 7);
              if (whole) cpu::flush_tlb(mm.c);
              else cpu::invlpg(mm.c, code_lin(sub));
            };
            return outcome(m, m.run());
          },
          [&](const Outcome& o) {
            EXPECT_EQ(int(o.stop), int(cpu::Stop::SoftInt));
            EXPECT_EQ(bl(o), k.bl);
          });
    }
}

// ---- flags carried from one instruction to the next ----

// A random stream of instructions that set and read the arithmetic flags,
// on registers other than SP: ALU operations, INC/DEC, NEG/NOT, shifts and
// rotates by 1, CL and an immediate, CMC/CLC/STC, SAHF/LAHF, SETcc, PUSHF,
// and conditional jumps over one INC BP.
std::vector<uint8_t> flag_stream(std::mt19937& rng, unsigned n) {
  auto pick = [&](unsigned k) { return unsigned(rng() % k); };
  auto reg = [&] {
    const unsigned r = pick(7);
    return r >= 4 ? r + 1 : r;
  };
  std::vector<uint8_t> v;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned kind = pick(10);
    if (kind < 9 && pick(3) == 0) v.push_back(0x66);  // 32-bit operand
    const uint8_t rm = uint8_t(0xC0 | reg());
    switch (kind) {
      case 0: v.insert(v.end(), {uint8_t(pick(8) * 8 + 1), uint8_t(rm | reg() << 3)}); break;
      case 1: v.insert(v.end(), {0x83, uint8_t(rm | pick(8) << 3), uint8_t(rng())}); break;
      case 2: v.push_back(uint8_t((pick(2) ? 0x40 : 0x48) + reg())); break;
      case 3: v.insert(v.end(), {0xF7, uint8_t(rm | (2 + pick(2)) << 3)}); break;
      case 4: v.insert(v.end(), {0xD1, uint8_t(rm | pick(8) << 3)}); break;
      case 5: v.insert(v.end(), {0xC1, uint8_t(rm | pick(8) << 3), uint8_t(pick(34))}); break;
      case 6: v.insert(v.end(), {0xD3, uint8_t(rm | pick(8) << 3)}); break;
      case 7: v.push_back((const uint8_t[]){0xF5, 0xF8, 0xF9, 0x9E, 0x9F}[pick(5)]); break;
      case 8: v.insert(v.end(), {0x0F, uint8_t(0x90 + pick(16)), uint8_t(0xC0 | pick(4))}); break;
      default:
        if (pick(2)) v.insert(v.end(), {uint8_t(0x70 + pick(16)), 0x01, 0x45});  // Jcc over INC BP
        else v.insert(v.end(), {0x9C, uint8_t(0x58 + reg())});                  // PUSHF; POP r
        break;
    }
  }
  v.push_back(0xCC);
  return v;
}

// Runs code from random registers and flags, stepped one instruction per
// run() and whole on every engine (up to budget instructions); returns the
// stepped outcome, which every engine's must equal.
Outcome expect_as_stepped(const std::vector<uint8_t>& code, std::mt19937& rng, uint64_t budget) {
  uint32_t regs[8];
  for (uint32_t& r : regs) r = uint32_t(rng());
  regs[cpu::ESP] = StackSp;
  const uint32_t flags = 2 | cpu::FlagVM | cpu::FlagIOPL | cpu::FlagIF | (uint32_t(rng()) & 0x8D5);
  auto start = [&](Machine& m) {
    m.code(Entry, code);
    std::memcpy(m.s().r, regs, sizeof regs);
    m.s().eflags = flags;
  };
  Machine stepped("step");
  start(stepped);
  cpu::Event e{};
  for (unsigned i = 0; i < 1000 && (e = stepped.run(1)).stop == cpu::Stop::Budget; ++i) {
  }
  const Outcome want = outcome(stepped, e);
  for (const char* engine : engines) {
    SCOPED_TRACE(engine);
    Machine m(engine);
    start(m);
    expect_same(outcome(m, m.run(budget)), want);
  }
  return want;
}

TEST(EngineTest, FlagsCarriedAcrossInstructionsAsWhenSteppedOneByOne) {
  // Stepping runs one instruction per run(), which leaves the flags whole
  // after each; a whole run keeps them lazy from one instruction to the next.
  std::mt19937 rng(34);
  for (unsigned round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> code = flag_stream(rng, 40);
    EXPECT_EQ(int(expect_as_stepped(code, rng, 1000000).stop), int(cpu::Stop::SoftInt));
  }
}

// Random 16-bit code with memory operands: loads, stores, compares and
// tests of memory, ALU operations with a memory source or destination,
// INC, DEC, NOT and NEG of memory, in every
// address form, through DS, ES and SS, in 8, 16 and 32-bit sizes, with
// now and then 32-bit addressing, a base register set to an offset near
// the end of a segment, before a hole or into one (faults), and a NOP or
// INC AX stored into the code ahead, or an OR of 0 there (writes into the
// running block).
std::vector<uint8_t> memory_stream(std::mt19937& rng, unsigned n) {
  auto pick = [&](unsigned k) { return unsigned(rng() % k); };
  auto reg = [&] {
    const unsigned r = pick(7);
    return r >= 4 ? r + 1 : r;
  };
  std::vector<uint8_t> v;
  auto mem = [&](unsigned r) {  // ModRM of a memory operand with register field r, and its displacement
    const unsigned mod = pick(3), rm = pick(8);
    v.push_back(uint8_t(mod << 6 | r << 3 | rm));
    if (mod == 0 && rm == 6) w16(v, uint16_t(rng()));
    else if (mod == 1) v.push_back(uint8_t(rng()));
    else if (mod == 2) w16(v, uint16_t(rng()));
  };
  for (unsigned i = 0; i < n; ++i) {
    const unsigned kind = pick(10);
    if (kind < 7) {
      if (pick(4) == 0) v.push_back((const uint8_t[]){0x26, 0x36, 0x3E}[pick(3)]);
      if (pick(3) == 0) v.push_back(0x66);
      if (pick(20) == 0) v.push_back(0x67);
    }
    const uint8_t w = uint8_t(pick(2));
    switch (kind) {
      case 0: v.push_back(uint8_t(pick(8) * 8 + 2 + w)); mem(reg()); break;  // ALU r, m
      case 1: v.push_back(uint8_t(0x8A + w)); mem(reg()); break;             // MOV r, m
      case 2: v.push_back(uint8_t(0x88 + w)); mem(reg()); break;             // MOV m, r
      case 3: v.push_back(uint8_t((pick(2) ? 0x38 : 0x84) + w)); mem(reg()); break;  // CMP/TEST m, r
      case 4: v.push_back(uint8_t(0x80 + w)); mem(pick(3) ? 7 : pick(8)); v.push_back(uint8_t(rng())); if (w) v.push_back(uint8_t(rng())); break;
      case 5: v.push_back(uint8_t(0xC6 + w)); mem(0); v.push_back(uint8_t(rng())); if (w) v.push_back(uint8_t(rng())); break;
      case 6:
        if (pick(2)) {
          v.push_back(0x8D);  // LEA
          mem(reg());
        } else if (pick(2)) {
          v.push_back(uint8_t(pick(8) * 8 + w));  // ALU m, r
          mem(reg());
        } else if (pick(2)) {
          v.push_back(uint8_t(0xFE + w));  // INC/DEC m
          mem(pick(2));
        } else {
          v.push_back(uint8_t(0xF6 + w));  // NOT/NEG m
          mem(2 + pick(2));
        }
        break;
      case 7: {  // a base register near the end of its segment, into a hole, or anywhere
        const uint16_t at = (const uint16_t[]){0xFFFF, 0xFFFE, 0x8000, 0x7FFF, 0x0FFF, uint16_t(rng())}[pick(6)];
        v.push_back(uint8_t(0xB8 + (const uint8_t[]){3, 5, 6, 7}[pick(4)]));
        w16(v, at);
        break;
      }
      case 8: {  // a NOP or INC AX into the code up to 40 bytes ahead, or an OR of 0 there
        const uint16_t ahead = uint16_t(Entry + v.size() + 6 + pick(40));
        std::vector<uint8_t> st = store_cs(ahead, pick(2) ? 0x90 : 0x40);
        if (pick(3) == 0) st = {0x2E, 0x83, 0x0E, uint8_t(ahead), uint8_t(ahead >> 8), 0x00};
        v.insert(v.end(), st.begin(), st.end());
        break;
      }
      default: v.push_back(uint8_t(pick(8) * 8 + 1)); v.push_back(uint8_t(0xC0 | reg() << 3 | reg())); break;
    }
  }
  v.push_back(0xCC);
  return v;
}

TEST(EngineTest, MemoryOperandsAsWhenSteppedOneByOne) {
  std::mt19937 rng(3434);
  for (unsigned round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> code = memory_stream(rng, 40);
    expect_as_stepped(code, rng, 1000);
  }
}

// ---- faults, budgets and interrupts inside blocks ----

// Straight instructions that fill a block around the one under test.
const std::vector<uint8_t> fillers[] = {{0x40}, {0x50}, {0x43}, {0x53}, {0x01, 0xD8}, {0x42}};
constexpr unsigned FillerPushes[] = {0, 1, 0, 1, 0, 0};
constexpr unsigned BlockLen = 6;

// head, then the fillers with insn in place of the one at pos, then INT3;
// at: where insn lies.
std::vector<uint8_t> block_with(std::vector<uint8_t> head, const std::vector<uint8_t>& insn, unsigned pos, uint16_t& at) {
  for (unsigned i = 0; i < BlockLen; ++i) {
    const std::vector<uint8_t>& piece = i == pos ? insn : fillers[i];
    if (i == pos) at = uint16_t(Entry + head.size());
    head.insert(head.end(), piece.begin(), piece.end());
  }
  head.push_back(0xCC);
  return head;
}

struct Faulting {
  const char* what;
  std::vector<uint8_t> setup;  // run before the block (MOV SI / DI ...)
  unsigned setup_insns;
  std::vector<uint8_t> insn;
  uint32_t cr2;
  uint16_t sp;  // SP when it runs (set before the block), 0: as the setup leaves it
};

TEST(EngineTest, AFaultAtEachPositionOfABlock) {
  constexpr uint16_t Above = 0x9000;  // the top of the stack's hole
  const std::vector<uint8_t> si_hole{0xBE, 0x00, 0x80}, di_hole{0xBF, 0x00, 0x80};
  const Faulting cases[] = {
      {"store", si_hole, 1, {0x88, 0x04}, HoleDs, false},
      {"load", si_hole, 1, {0x03, 0x04}, HoleDs, false},
      {"read-modify-write", si_hole, 1, {0x01, 0x04}, HoleDs, false},
      {"INC memory", si_hole, 1, {0xFF, 0x04}, HoleDs, false},
      {"CMP fused with JZ", si_hole, 1, {0x3B, 0x04, 0x74, 0x00}, HoleDs, false},
      {"CALL through memory", si_hole, 1, {0xFF, 0x14}, HoleDs, false},
      {"STOSB", di_hole, 1, {0xAA}, HoleEs, false},
      {"MOVSB", cat({si_hole, {0xBF, 0x00, 0x01}}), 2, {0xA4}, HoleDs, false},
      {"PUSH", {}, 1, {0x50}, HoleSs + 0xFFE, Above},
      {"CALL", {}, 1, {0xE8, 0x00, 0x00}, HoleSs + 0xFFE, Above},
      // Far transfers: the pointer read, the return address written whole
      // (from its lowest byte).
      {"CALL FAR through memory", si_hole, 1, {0xFF, 0x1C}, HoleDs, 0},
      {"JMP FAR through memory", si_hole, 1, {0xFF, 0x2C}, HoleDs, 0},
      {"CALL FAR", {}, 1, {0x9A, 0x00, 0x03, 0x00, 0x11}, HoleSs + 0xFFC, Above},
      {"CALL FAR through memory, its push", {0xBE, 0x00, 0x02}, 2, {0xFF, 0x1C}, HoleSs + 0xFFC, Above},
  };
  for (const Faulting& k : cases) {
    for (unsigned pos = 0; pos < BlockLen; ++pos) {
      SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(pos));
      unsigned pushes = 0;
      for (unsigned i = 0; i < pos; ++i) pushes += FillerPushes[i];
      const uint16_t sp0 = k.sp ? uint16_t(k.sp + 2 * pushes) : StackSp;
      std::vector<uint8_t> head = k.setup;
      if (k.sp) head.insert(head.end(), {0xBC, uint8_t(sp0), uint8_t(sp0 >> 8)});  // MOV SP, sp0
      uint16_t at = 0;
      const std::vector<uint8_t> v = block_with(head, k.insn, pos, at);
      on_every_engine(
          [&](Machine& m) {
            m.code(Entry, v);
            m.s().r[cpu::EAX] = 0x1234;
            return outcome(m, m.run());
          },
          [&](const Outcome& o) {
            EXPECT_EQ(int(o.stop), int(cpu::Stop::Exception));
            EXPECT_EQ(o.vector, cpu::VecPF);
            EXPECT_EQ(o.cr2, k.cr2);
            EXPECT_EQ(o.eip, at);
            EXPECT_EQ(o.cs, CodeSeg);
            EXPECT_EQ(o.icount, k.setup_insns + pos);
            EXPECT_EQ(o.r[cpu::ESP] & 0xFFFF, uint32_t(sp0 - 2 * pushes) & 0xFFFF);
          });
    }
  }
}

// The x87 state an ESC instruction starts from: TOP and the tags of the
// registers loaded (R7 downwards: ST(0) is the last one), the control word.
struct X87Start {
  unsigned loaded;  // registers pushed, 0-8
  uint16_t cw;
  uint16_t sw_pending;  // exception flags already raised (with ES and B when unmasked)
  uint32_t cr0_set;     // CR0 bits set besides PE, ET and PG
};

void load_x87(cpu::State& s, const X87Start& k) {
  cpu::X87& x = s.x87;
  x.cw = k.cw;
  x.tw = 0xFFFF;
  const unsigned top = (8 - k.loaded) & 7;
  for (unsigned i = 0; i < k.loaded; ++i) {
    const unsigned p = (top + i) & 7;
    x.st[p] = cpu::Fp80{0xC000000000000000ull | (uint64_t(i) << 40), uint16_t(0x3FFF + i)};  // 1.5 * 2^i and so on
    x.tw = uint16_t(x.tw & ~(3u << (2 * p)));
  }
  x.sw = uint16_t(top << 11 | k.sw_pending);
  s.cr0 |= k.cr0_set;
}

struct X87Faulting {
  const char* what;
  std::vector<uint8_t> setup;  // run before the block
  unsigned setup_insns;
  std::vector<uint8_t> insn;
  X87Start start;
  cpu::Stop stop;  // Exception, FpuError, or SoftInt: it runs and the block goes on to its INT3
  uint8_t vector;
  uint32_t cr2;
  uint16_t sw_has;  // SoftInt: status-word bits set after it
};

// ESC instructions at each position of a block, stopped before they run
// (#NM, #MF or the coprocessor-error stop for a pending exception, a page
// fault in the operand) or run to their stack faults masked and unmasked:
// EIP, the count, and the x87 state with its pointers as the step engine
// leaves them.
TEST(EngineTest, AnX87InstructionAtEachPositionOfABlock) {
  const std::vector<uint8_t> si_hole{0xBE, 0x00, 0x80};
  // MOV SI, 7FFCh; OR BYTE [SI], 0: the page below the hole in the TLB, SI 4 bytes below the hole.
  const std::vector<uint8_t> si_below_hole{0xBE, 0xFC, 0x7F, 0x80, 0x0C, 0x00};
  // MOV SI, 200h; OR BYTE [SI], 0: the operand's page in the TLB for reads and writes.
  const std::vector<uint8_t> si_held{0xBE, 0x00, 0x02, 0x80, 0x0C, 0x00};
  const std::vector<uint8_t> fld_m32{0xD9, 0x04}, fld_m64{0xDD, 0x04}, fadd_m64{0xDC, 0x04}, fstp_m32{0xD9, 0x1C},
      fadd_st1{0xD8, 0xC1}, fsqrt{0xD9, 0xFA}, fxch{0xD9, 0xC9}, fnstsw_ax{0xDF, 0xE0};
  constexpr uint16_t Masked = 0x037F, IeOpen = 0x037E;
  constexpr uint16_t Pending = cpu::FpIE | cpu::FpES | cpu::FpB;
  using cpu::Stop;
  const X87Faulting cases[] = {
      {"#NM: FLD m32 with TS", si_held, 2, fld_m32, {2, Masked, 0, cpu::Cr0TS}, Stop::Exception, cpu::VecNM, 0, 0},
      {"#NM: FADD ST(1) with EM", {}, 0, fadd_st1, {2, Masked, 0, cpu::Cr0EM}, Stop::Exception, cpu::VecNM, 0, 0},
      {"#NM: FNSTSW AX with TS", {}, 0, fnstsw_ax, {2, Masked, 0, cpu::Cr0TS}, Stop::Exception, cpu::VecNM, 0, 0},
      {"#MF: FSQRT pending", {}, 0, fsqrt, {2, IeOpen, Pending, cpu::Cr0NE}, Stop::Exception, cpu::VecMF, 0, 0},
      {"#MF: FSTP m32 pending", si_held, 2, fstp_m32, {2, IeOpen, Pending, cpu::Cr0NE}, Stop::Exception, cpu::VecMF,
       0, 0},
      {"error stop: FXCH pending", {}, 0, fxch, {2, IeOpen, Pending, 0}, Stop::FpuError, cpu::VecMF, 0, 0},
      {"page fault: FLD m32", si_hole, 1, fld_m32, {2, Masked, 0, 0}, Stop::Exception, cpu::VecPF, HoleDs, 0},
      {"page fault: FADD m64", si_hole, 1, fadd_m64, {2, Masked, 0, 0}, Stop::Exception, cpu::VecPF, HoleDs, 0},
      {"page fault: FLD m64 across into the hole", si_below_hole, 2, fld_m64, {2, Masked, 0, 0}, Stop::Exception,
       cpu::VecPF, HoleDs, 0},
      {"page fault: FSTP m32", si_hole, 1, fstp_m32, {2, Masked, 0, 0}, Stop::Exception, cpu::VecPF, HoleDs, 0},
      {"FNSTSW AX pending", {}, 0, fnstsw_ax, {2, IeOpen, Pending, cpu::Cr0NE}, Stop::SoftInt, 0, 0, Pending},
      {"overflow masked: FLD m32", si_held, 2, fld_m32, {8, Masked, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF | cpu::FpC1},
      {"overflow unmasked: FLD m32", si_held, 2, fld_m32, {8, IeOpen, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF | cpu::FpC1 | cpu::FpES},
      {"underflow masked: FADD ST(1)", {}, 0, fadd_st1, {1, Masked, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF},
      {"underflow unmasked: FSQRT", {}, 0, fsqrt, {0, IeOpen, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF | cpu::FpES},
      {"underflow masked: FSTP m32", si_held, 2, fstp_m32, {0, Masked, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF},
      {"underflow unmasked: FXCH", {}, 0, fxch, {1, IeOpen, 0, 0}, Stop::SoftInt, 0, 0,
       cpu::FpIE | cpu::FpSF | cpu::FpES},
      {"FADD m64 held", si_held, 2, fadd_m64, {1, Masked, 0, 0}, Stop::SoftInt, 0, 0, 0},
      {"FSTP m32 held", si_held, 2, fstp_m32, {1, Masked, 0, 0}, Stop::SoftInt, 0, 0, 0},
  };
  for (const X87Faulting& k : cases) {
    for (unsigned pos = 0; pos < BlockLen; ++pos) {
      SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(pos));
      uint16_t at = 0;
      const std::vector<uint8_t> v = block_with(k.setup, k.insn, pos, at);
      on_every_engine(
          [&](Machine& m) {
            m.code(Entry, v);
            load_x87(m.s(), k.start);
            return outcome(m, m.run());
          },
          [&](const Outcome& o) {
            EXPECT_EQ(int(o.stop), int(k.stop));
            if (k.stop == Stop::SoftInt) {
              EXPECT_EQ(o.icount, k.setup_insns + BlockLen + 1);
              EXPECT_EQ(o.x87.sw & k.sw_has, k.sw_has);
              if (k.insn != fnstsw_ax) {  // FNSTSW keeps the pointers
                EXPECT_EQ(o.x87.ip, code_lin(at));
              }
              return;
            }
            EXPECT_EQ(o.vector, k.vector);
            EXPECT_EQ(o.eip, at);
            EXPECT_EQ(o.icount, k.setup_insns + pos);
            if (k.vector == cpu::VecPF) {
              EXPECT_EQ(o.cr2, k.cr2);
            }
          });
    }
  }
}

// ---- far transfers ----

// Two code segments whose offset FarTarget holds different code; far
// pointers in DS at FarPtr (offset, selector) and FarPtr32 (32-bit offset,
// selector).
constexpr uint16_t SegA = 0x1100, SegB = 0x1200, FarTarget = 0x300, FarPtr = 0x200, FarPtr32 = 0x210;
// At SegB:FarTarget: ADD BX, 100h; INT3.
const std::vector<uint8_t> AtSegB{0x81, 0xC3, 0x00, 0x01, 0xCC};
const std::vector<uint8_t> PointerToSegB{0xC7, 0x06, uint8_t(FarPtr + 2), uint8_t(FarPtr >> 8), uint8_t(SegB),
                                         uint8_t(SegB >> 8)};  // MOV WORD [FarPtr+2], SegB
const std::vector<uint8_t> JmpFarBack{0xEA, uint8_t(Entry), uint8_t(Entry >> 8), uint8_t(CodeSeg),
                                      uint8_t(CodeSeg >> 8)};  // JMP FAR CodeSeg:Entry

struct FarCase {
  const char* what;
  std::vector<uint8_t> code;  // at CodeSeg:Entry
  std::vector<uint8_t> at_a;  // at SegA:FarTarget
  cpu::Stop stop;
  uint8_t vector;
  uint16_t cs, eip, sp, bx;
};

TEST(EngineTest, FarTransfers) {
  const uint8_t p0 = uint8_t(FarPtr), p1 = uint8_t(FarPtr >> 8), q0 = uint8_t(FarPtr32), q1 = uint8_t(FarPtr32 >> 8);
  const uint8_t b0 = uint8_t(SegB), b1 = uint8_t(SegB >> 8);
  // The same site twice: first into SegA, whose code points the pointer at
  // SegB and comes back, then into SegB at the same offset.
  const std::vector<uint8_t> once_more = cat({PointerToSegB, {0x83, 0xC3, 0x01}});  // ..., ADD BX, 1
  const FarCase cases[] = {
      {"JMP FAR through memory, the same site into two segments", {0xFF, 0x2E, p0, p1},
       cat({once_more, JmpFarBack}), cpu::Stop::SoftInt, cpu::VecBP, SegB, FarTarget + 5, StackSp, 0x101},
      {"CALL FAR through memory, the same site into two segments", {0xFF, 0x1E, p0, p1, 0xEB, 0xFA},
       cat({once_more, {0xCB}}), cpu::Stop::SoftInt, cpu::VecBP, SegB, FarTarget + 5, StackSp - 4, 0x101},
      {"RETF, the same site into two segments",
       {0xFF, 0x36, uint8_t(FarPtr + 2), p1, 0xFF, 0x36, p0, p1, 0xCB},  // PUSH [FarPtr+2]; PUSH [FarPtr]; RETF
       cat({once_more, JmpFarBack}), cpu::Stop::SoftInt, cpu::VecBP, SegB, FarTarget + 5, StackSp, 0x101},
      {"CALL FAR, RETF imm16", {0x9A, uint8_t(FarTarget), uint8_t(FarTarget >> 8), uint8_t(SegA), uint8_t(SegA >> 8), 0xCC},
       {0x83, 0xC3, 0x01, 0xCA, 0x06, 0x00}, cpu::Stop::SoftInt, cpu::VecBP, CodeSeg, Entry + 6, StackSp + 6, 1},
      {"JMP FAR with a 32-bit offset", {0x66, 0xEA, uint8_t(FarTarget), uint8_t(FarTarget >> 8), 0, 0, b0, b1}, {},
       cpu::Stop::SoftInt, cpu::VecBP, SegB, FarTarget + 5, StackSp, 0x100},
      {"CALL FAR through a 32-bit pointer", {0x66, 0xFF, 0x1E, q0, q1}, {}, cpu::Stop::SoftInt, cpu::VecBP, SegB,
       FarTarget + 5, StackSp - 8, 0x100},
      {"CALL FAR with a 32-bit offset past 64 KiB", {0x66, 0x9A, 0x00, 0x00, 0x01, 0x00, b0, b1}, {},
       cpu::Stop::Exception, cpu::VecGP, CodeSeg, Entry, StackSp, 0},
      {"JMP FAR with a 32-bit offset past 64 KiB", {0x66, 0xEA, 0x00, 0x00, 0x01, 0x00, b0, b1}, {},
       cpu::Stop::Exception, cpu::VecGP, CodeSeg, Entry, StackSp, 0},
      {"RETF of a 32-bit offset past 64 KiB",  // PUSH DWORD SegB; PUSH DWORD 10300h; RETFD
       {0x66, 0x68, b0, b1, 0, 0, 0x66, 0x68, 0x00, 0x03, 0x01, 0x00, 0x66, 0xCB}, {}, cpu::Stop::Exception,
       cpu::VecGP, CodeSeg, Entry + 12, StackSp - 8, 0},
      {"CALL FAR whose return address would wrap the stack",  // MOV SP, 2; CALL FAR SegB:FarTarget
       {0xBC, 0x02, 0x00, 0x9A, uint8_t(FarTarget), uint8_t(FarTarget >> 8), b0, b1}, {}, cpu::Stop::Exception,
       cpu::VecSS, CodeSeg, Entry + 3, 2, 0},
      {"RETF whose selector lies on a page not mapped",  // MOV SP, 7FFEh; INC AX; INC BX; RETF
       {0xBC, 0xFE, 0x7F, 0x40, 0x43, 0xCB}, {}, cpu::Stop::Exception, cpu::VecPF, CodeSeg, Entry + 5, 0x7FFE, 1},
      {"RETF from the top of the stack, wrapping",  // MOV SP, FFFEh; RETF, the selector at SS:0
       {0x36, 0xC7, 0x06, 0xFE, 0xFF, uint8_t(FarTarget), uint8_t(FarTarget >> 8), 0x36, 0xC7, 0x06, 0x00, 0x00, b0,
        b1, 0xBC, 0xFE, 0xFF, 0xCB},
       {}, cpu::Stop::SoftInt, cpu::VecBP, SegB, FarTarget + 5, 2, 0x100},
  };
  for (const FarCase& k : cases) {
    SCOPED_TRACE(k.what);
    on_every_engine(
        [&](Machine& m) {
          m.code(Entry, k.code);
          std::copy(k.at_a.begin(), k.at_a.end(), m.ram.begin() + SegA * 16u + FarTarget);
          std::copy(AtSegB.begin(), AtSegB.end(), m.ram.begin() + SegB * 16u + FarTarget);
          const uint32_t ptr = DataSeg * 16u;
          m.put32(ptr + FarPtr, FarTarget | uint32_t(SegA) << 16);
          m.put32(ptr + FarPtr32, FarTarget);
          m.put32(ptr + FarPtr32 + 4, SegB);
          return outcome(m, m.run(10000));
        },
        [&](const Outcome& o) {
          EXPECT_EQ(int(o.stop), int(k.stop));
          EXPECT_EQ(o.vector, k.vector);
          EXPECT_EQ(o.cs, k.cs);
          EXPECT_EQ(o.cs_base, k.cs * 16u);
          EXPECT_EQ(o.eip, k.eip);
          EXPECT_EQ(o.r[cpu::ESP] & 0xFFFF, k.sp);
          EXPECT_EQ(o.r[cpu::EBX] & 0xFFFF, k.bx);
        });
  }
}

// Flat 32-bit code at CPL 3 on the same machine: code and data
// descriptors of DPL 3 in the GDT at linear 0, CS:EIP at the code's
// linear address, ESP at StackTop32.
constexpr uint16_t Code32 = 0x0B, Data32 = 0x13;
constexpr uint32_t CsDescriptor = Code32 & ~7u, StackTop32 = 0x90000, AbsentCode32Hi = 0x00CF7A00;
constexpr uint32_t FlatCode32Hi = 0x00CFFA00, FlatData32Hi = 0x00CFF200;
void enter_flat32(Machine& m) {
  m.put32(CsDescriptor, 0x0000FFFF);
  m.put32(CsDescriptor + 4, FlatCode32Hi | 0x100);  // accessed
  m.put32(Data32 & ~7u, 0x0000FFFF);
  m.put32((Data32 & ~7u) + 4, FlatData32Hi | 0x100);
  cpu::State& s = m.s();
  s.eflags = 2 | cpu::FlagIF;
  for (unsigned i = 0; i < 6; ++i)
    s.seg[i] = cpu::Segment{i == cpu::SegCS ? Code32 : Data32,
                            uint16_t((i == cpu::SegCS ? 0xFB : 0xF3) | cpu::AttrDB | cpu::AttrG), 0, 0xFFFFFFFFu};
  s.eip = code_lin(Entry);
  s.r[cpu::ESP] = StackTop32;
}

void put_le(std::vector<uint8_t>& v, uint32_t x) {
  for (unsigned i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

TEST(EngineTest, FarTransfersIntoTheCurrentSegmentSeeItsDescriptorChange) {
  // A loop at CPL 3 whose far transfer enters CS itself each time; when
  // EBX reaches 5 the guest may store a new high word into CS's descriptor.
  // Then the transfer runs again under the changed descriptor, or under
  // one the host put in its place between two runs.
  enum Form { Jmp, CallMem, Retf };
  enum Change { GuestAbsent, GuestLimit, GuestBase, HostTable, HostRemap };
  const uint32_t at = code_lin(Entry), ptr = 0x20000, MovedBase = 0x10000;
  auto program = [&](Form f, uint32_t guest_hi, uint32_t guest_at) {
    std::vector<uint8_t> v;
    const uint32_t transfer_len = f == Jmp ? 7 : f == CallMem ? 6 : 7;
    const uint32_t target = at + transfer_len;
    if (f == Jmp) {  // JMP FAR Code32:target
      v.push_back(0xEA);
      put_le(v, target);
      v.insert(v.end(), {uint8_t(Code32), 0});
    } else if (f == CallMem) {  // CALL FAR [ptr]
      v.insert(v.end(), {0xFF, 0x1D});
      put_le(v, ptr);
    } else {  // PUSH CS; PUSH target; RETF
      v.insert(v.end(), {0x0E, 0x68});
      put_le(v, target);
      v.push_back(0xCB);
    }
    if (f == CallMem) v.insert(v.end(), {0x83, 0xC4, 0x08});  // ADD ESP, 8
    v.insert(v.end(), {0x43, 0x83, 0xFB, 0x05, 0x75, 0x0A});  // INC EBX; CMP EBX, 5; JNE +10
    v.insert(v.end(), {0xC7, 0x05});                          // MOV DWORD [guest_at], guest_hi
    put_le(v, guest_at);
    put_le(v, guest_hi);
    v.push_back(0xE9);  // JMP at
    put_le(v, uint32_t(-int32_t(v.size() + 4)));
    return v;
  };
  struct Case {
    const char* what;
    Change change;
    uint32_t hi;  // CS's new descriptor high word
    cpu::Stop stop;
    uint8_t vector;
    uint32_t error;
  };
  const Case cases[] = {
      {"the guest marks it not present", GuestAbsent, AbsentCode32Hi, cpu::Stop::Exception, cpu::VecNP, CsDescriptor},
      {"the guest shrinks its limit below the target", GuestLimit, (FlatCode32Hi & ~0x008F0000u) | 0x100,
       cpu::Stop::Exception, cpu::VecGP, 0},
      {"the guest moves its base", GuestBase, FlatCode32Hi | 0x100 | MovedBase >> 16, cpu::Stop::Exception, cpu::VecGP, 0},
      {"the host loads another GDT", HostTable, AbsentCode32Hi, cpu::Stop::Exception, cpu::VecNP, CsDescriptor},
      {"the host maps another frame at the GDT", HostRemap, AbsentCode32Hi, cpu::Stop::Exception, cpu::VecNP,
       CsDescriptor},
  };
  for (const Form f : {Jmp, CallMem, Retf}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + ", form " + std::to_string(f));
      const bool guest = k.change <= GuestBase;
      const std::vector<uint8_t> code = program(f, k.hi, guest ? CsDescriptor + 4 : ptr + 0x100);
      on_every_engine(
          [&](Machine& m) {
            enter_flat32(m);
            m.code(Entry, code);
            const uint32_t target = at + (f == CallMem ? 6 : 7);
            m.put32(ptr, target);
            m.put32(ptr + 4, Code32);
            // Where a moved base leads: MOV EBX, 77h; HLT (#GP at CPL 3).
            const std::vector<uint8_t> moved{0xBB, 0x77, 0x00, 0x00, 0x00, 0xF4};
            std::memcpy(&m.ram[MovedBase + target], moved.data(), moved.size());
            if (guest) return outcome(m, m.run(10000));
            m.run(60);  // the loop has run its transfers a few times
            // A copy of the GDT's page with CS's descriptor changed, at 0x30000.
            std::memcpy(&m.ram[0x30000], &m.ram[0], 0x1000);
            m.put32(0x30000 + CsDescriptor + 4, k.hi);
            if (k.change == HostTable) {
              m.s().gdtr.base = 0x30000;
            } else {
              m.pte(0, 0x30000 | 7);
              cpu::invlpg(m.c, 0);
            }
            return outcome(m, m.run(10000));
          },
          [&](const Outcome& o) {
            EXPECT_EQ(int(o.stop), int(k.stop));
            EXPECT_EQ(o.vector, k.vector);
            EXPECT_EQ(o.error, k.error);
            if (k.change == GuestBase) {  // it went on at the new base
              EXPECT_EQ(o.cs_base, MovedBase);
              EXPECT_EQ(o.r[cpu::EBX], 0x77u);
            } else {  // the transfer faulted: its state before it
              EXPECT_EQ(o.cs_base, 0u);
              EXPECT_EQ(o.eip, f == Retf ? at + 6 : at);
              EXPECT_EQ(o.r[cpu::ESP], f == Retf ? StackTop32 - 8 : StackTop32);
            }
          });
    }
  }
}

TEST(EngineTest, ABudgetEndingAtEachPositionOfABlock) {
  // A block of the fillers, a CMP fused with a JZ, a LOOP back.
  std::vector<uint8_t> body;
  for (const auto& f : fillers) body.insert(body.end(), f.begin(), f.end());
  body.insert(body.end(), {0x39, 0xD8, 0x74, 0x00});                  // CMP AX,BX; JZ +0
  const unsigned per_pass = BlockLen + 3;                              // with the JZ and LOOP
  const std::vector<uint8_t> code = cat({{0xB9, 0x03, 0x00}, body, {0xE2, uint8_t(-int(body.size() + 2))}, Int3});
  const Outcome whole = run_to_int3(code, 1 + 3 * per_pass + 1, [](const Outcome&) {});
  for (unsigned n = 1; n <= 2 * per_pass + 2; ++n) {
    SCOPED_TRACE(n);
    on_every_engine(
        [&](Machine& m) {
          m.code(Entry, code);
          const cpu::Event e = m.run(n);
          EXPECT_EQ(int(e.stop), int(cpu::Stop::Budget));
          EXPECT_EQ(m.s().icount, n);
          return outcome(m, m.run());  // and on to the end
        },
        [&](const Outcome& o) { expect_same(o, whole); });
  }
}

TEST(EngineTest, AnInterruptRaisedWhileALongBlockLoopsStopsAtAnExactBoundary) {
  // 200 x INC AX, then a JMP back to the first: AX counts the INCs.
  constexpr unsigned Incs = 200;
  std::vector<uint8_t> v(Incs, 0x40);
  v.push_back(0xE9);
  w16(v, uint16_t(-int(Incs + 3)));
  for (const char* e : engines) {
    SCOPED_TRACE(e);
    Machine m(e);
    m.code(Entry, v);
    std::atomic<bool> done{false};
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cpu::set_irq(m.c, true);
      done = true;
    });
    const cpu::Event ev = cpu::run(m.c, uint64_t(1) << 40);
    raiser.join();
    ASSERT_EQ(int(ev.stop), int(cpu::Stop::Interrupt));
    EXPECT_TRUE(done.load());
    const uint64_t n = m.s().icount, passes = n / (Incs + 1), rest = n % (Incs + 1);
    EXPECT_EQ(m.s().eip, Entry + rest);
    EXPECT_EQ(m.s().r[cpu::EAX] & 0xFFFF, (passes * Incs + rest) & 0xFFFF);
  }
}

}  // namespace
