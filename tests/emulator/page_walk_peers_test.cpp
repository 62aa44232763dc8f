// emValidatePage against the CPU interpreter's page walk: generated
// directory and table entries (present, writable and user bits of both
// levels, a dirty table entry), user (level 3) and supervisor (level 1)
// reads and writes with CR0.WP clear. The interpreter runs one MOV through
// the same physical memory; the fault or its absence, the error code and the
// accessed and dirty bits left in both entries must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <cpu/cpu.h>

#include "exceptions/recovery.h"
#include "guest_fixture.h"
#include "memory/linear_access.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

// Runs one access to kAddress through two page walkers and compares what each leaves behind.
// tables() writes the paging structures, then interpreter() or emulator() performs the access and
// gathers an Outcome from the fault and the two entries in memory. Both sides work on the script
// host's memory itself, and a walk may set bits in the entries, so tables() has to run again
// before each side.
constexpr uint32_t kDir = 0x2000, kLowTable = 0x3000, kTable = 0x4000, kFrame = 0x8000, kCode = 0x5000;
constexpr uint32_t kAddress = 0x00400010;  // directory entry 1, table entry 0
constexpr uint32_t kP = 1, kW = 2, kU = 4, kA = 0x20, kD = 0x40;

struct Outcome {
  int vector;  // 14 or -1
  uint32_t error, pde, pte;
  bool operator==(const Outcome& o) const {
    // Without a fault the error fields are ignored, since emRaisedError may still hold the value
    // of an earlier case.
    return vector == o.vector && (vector < 0 || error == o.error) && pde == o.pde && pte == o.pte;
  }
};

class PageWalkPeers : public fixture::Guest {
 protected:
  uint32_t word(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, &script::host().memory[at], 4);
    return v;
  }
  void set(uint32_t at, uint32_t v) { std::memcpy(&script::host().memory[at], &v, 4); }

  void tables(uint32_t pde, uint32_t pte) {
    // Clears 0x2000 to 0x4fff, the directory and both tables, and stops short of the code at
    // 0x5000.
    std::memset(&script::host().memory[kDir], 0, 0x3000);
    set(kDir, kLowTable | kP | kW | kU | kA);
    // Identity-maps the first megabyte for user code too, so fetching the MOV at kCode succeeds at
    // either level and only the access to kAddress can fault.
    for (uint32_t page = 0; page < 0x100; ++page) set(kLowTable + page * 4, page << 12 | kP | kW | kU | kA | kD);
    set(kDir + 4, kTable | pde);
    set(kTable, kFrame | pte);
  }

  Outcome interpreter(uint32_t cpl, bool write) {
    std::vector<uint8_t*> frames(script::host().memory.size() / 4096);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = &script::host().memory[i * 4096];
    cpu::Bus bus{frames.data(), uint32_t(frames.size()), nullptr, nullptr, nullptr, nullptr, nullptr};
    cpu::Cpu* c = cpu::create(bus);
    cpu::State& s = cpu::state(c);
    // A3 stores EAX and A1 loads it; the next four bytes are 0x00400010 in little-endian order,
    // the same address emulator() validates.
    const uint8_t code[] = {uint8_t(write ? 0xa3 : 0xa1), 0x10, 0x00, 0x40, 0x00, 0x90};
    std::memcpy(&script::host().memory[kCode], code, sizeof code);
    const uint16_t dpl = uint16_t(cpl << cpu::AttrDplShift);
    const uint16_t flat = cpu::AttrP | cpu::AttrS | cpu::AttrDB | cpu::AttrG | dpl;
    // Flat segments with matching RPL, DPL and CPL pass the segment checks, leaving the page walk
    // to decide the result.
    for (int i = 0; i < 6; ++i) s.seg[i] = cpu::Segment{uint16_t(0x10 | cpl), uint16_t(flat | cpu::AttrWritable), 0, 0xffffffff};
    s.seg[cpu::SegCS] = cpu::Segment{uint16_t(0x08 | cpl), uint16_t(flat | cpu::AttrCode | cpu::AttrReadable), 0, 0xffffffff};
    s.cpl = uint8_t(cpl);
    s.cr0 = cpu::Cr0PE | cpu::Cr0PG | cpu::Cr0ET;
    s.cr3 = kDir;
    s.eip = kCode;
    s.eflags = 0x2;
    s.r[cpu::ESP] = 0x7000;
    s.idtr = cpu::TableReg{0, 0};
    const cpu::Event e = cpu::run(c, s.icount + 1);
    cpu::destroy(c);
    Outcome o{e.stop == cpu::Stop::Exception ? int(e.vector) : -1, e.error, word(kDir + 4), word(kTable)};
    return o;
  }

  Outcome emulator(uint32_t cpl, bool write) {
    emCR0 = EM_CR0_PE | EM_CR0_PG | EM_CR0_ET;
    emCR3 = kDir;
    const int v = fixture::raised_by([&] { emValidatePage(kAddress, cpl, write); });
    return Outcome{v, emRaisedError, word(kDir + 4), word(kTable)};
  }
};

TEST_F(PageWalkPeers, FaultsErrorCodesAndAccessedBitsAgree) {
  int cases = 0, faults = 0;
  for (uint32_t pde_bits = 0; pde_bits < 8; ++pde_bits) {
    for (uint32_t pte_bits = 0; pte_bits < 16; ++pte_bits) {
      const uint32_t pde = pde_bits;  // P, W, U
      // Bit 3 of the counter stands for the dirty bit: 11 gives 3 | 0x40 = 0x43, a present,
      // writable, supervisor entry already dirty.
      const uint32_t pte = (pte_bits & 7) | (pte_bits & 8 ? kD : 0);
      for (uint32_t cpl : {1u, 3u}) {
        for (bool write : {false, true}) {
          tables(pde, pte);
          const Outcome want = interpreter(cpl, write);
          tables(pde, pte);
          const Outcome got = emulator(cpl, write);
          EXPECT_TRUE(got == want) << "pde " << pde << " pte " << std::hex << pte << " cpl " << cpl << " write "
                                   << write << ": interpreter " << want.vector << "/" << want.error << " "
                                   << want.pde << " " << want.pte << ", emulator " << got.vector << "/"
                                   << got.error << " " << got.pde << " " << got.pte;
          ++cases;
          faults += want.vector == 14;
        }
      }
    }
  }
  // 8 directory values times 16 table values times 2 levels times 2 directions.
  EXPECT_EQ(cases, 512);
  EXPECT_GT(faults, 0);
  EXPECT_LT(faults, cases);
}

}  // namespace
