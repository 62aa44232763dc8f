// The system instructions on a synthetic guest: the port string moves, the
// control registers and their paging and mode switches, the selector
// queries, the table registers, HLT, CPUID and the shared guards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/operand_access.h"
#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "host/host_layer.h"
#include "moves/flag_instructions.h"
#include "memory/port_trapping.h"
#include "paging/tlb.h"
#include "patching/hlt_table.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "system/control_registers.h"
#include "system/cpuid.h"
#include "system/hlt.h"
#include "system/port_io.h"
#include "system/selector_queries.h"
#include "system/table_registers.h"

namespace {

using fixture::kNoException;
constexpr uint32_t kZF = 0x40, kDF = 0x400;
constexpr uint32_t kEAX = 0, kECX = 1, kEDX = 2, kEBX = 3, kESI = 6, kEDI = 7;

// Runs a routine directly on decoded bytes against the fixture's guest memory, and lets tests
// inspect registers, flags and the requests sent to the host.
class SystemTest : public fixture::Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    // These globals survive from test to test, so they are put back before each one.
    emTLBFlushes = 0;
    emPortTrapping = PortTrappingState{};
    HltInit();
  }
  // The bytes at CS:0 decoded and run through routine: the vector raised, or kNoException.
  int run(const std::vector<uint8_t>& bytes, EmRoutine routine) { return run_with_cr0(bytes, routine, emCR0); }
  // The same with CR0 taking cr0 after the decoding (the code is fetched with paging off).
  int run_with_cr0(const std::vector<uint8_t>& bytes, EmRoutine routine, uint32_t cr0) {
    put(emSegs[EM_CS].base, bytes);
    // Clearing PG first matters because emCR0 may still have it set from an earlier case, and the
    // fetch would then go through page tables the test never built.
    emCR0 &= ~EM_CR0_PG;
    EXPECT_EQ(decode(0, &insn), kNoException);
    emCR0 = cr0;
    // The frame starts past the instruction, which is where the guest goes on unless the routine
    // moves it, as a REP cut short does.
    frame().kernel.eip = insn.eip;
    return fixture::raised_by([this, routine] { routine(&insn); });
  }
  uint32_t& reg(uint32_t n) { return *emGeneralRegister(n); }
  // With width 2 the upper half of v stays zero, so the result compares directly with a 16-bit
  // value.
  uint32_t word_at(uint32_t linear, uint32_t width = 4) {
    uint32_t v = 0;
    std::memcpy(&v, guestLinear(linear), width);
    return v;
  }
  // The command numbers alone, in sending order, so that a test can compare a whole sequence at
  // once.
  std::vector<uint32_t> commands() const {
    std::vector<uint32_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
  }
  DecodedInstruction insn;
};

// --- IN, OUT, INS, OUTS ---------------------------------------------------

TEST_F(SystemTest, RepInswMovesEachWordAndStepsByDirection) {
  struct Case {
    const char* what;
    bool down;
    uint32_t di, cx, di_after;
    std::vector<uint32_t> words_at;  // the words in order of their reading, at DI and on
  };
  // Three words move DI by 6: up from 0x100 to 0x106, or down from 0x104 to 0xfe, one step below
  // the last word written.
  const Case cases[] = {
      {"DF clear", false, 0x100, 3, 0x106, {0x100, 0x102, 0x104}},
      {"DF set", true, 0x104, 3, 0xfe, {0x104, 0x102, 0x100}},
  };
  for (const Case& c : cases) {
    real_mode();
    // Bit 1 of the flags reads as one on x86, so it is kept set beside DF.
    vflags = 0x2 | (c.down ? kDF : 0);
    script::host().ports.clear();
    // Successive reads of the port take successive answers, so the values in memory show the order
    // of the reads.
    script::host().port_answers[0x1f0] = {0x1111, 0x2222, 0x3333};
    reg(kEDX) = 0x1f0;
    reg(kEDI) = c.di;
    reg(kECX) = c.cx;
    // The 0xee fill shows up if a word is missed, and also if the zero written ahead of the port
    // read is left behind.
    std::memset(guestLinear(fixture::kDataBase), 0xee, 0x200);
    ASSERT_EQ(run({0xf3, 0x6d}, emINS), kNoException) << c.what;
    EXPECT_EQ(reg(kEDI), c.di_after) << c.what;
    EXPECT_EQ(reg(kECX), 0u) << c.what;
    EXPECT_EQ(frame().kernel.eip, 2u) << c.what << ": complete";
    const uint32_t values[] = {0x1111, 0x2222, 0x3333};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(word_at(fixture::kDataBase + c.words_at[i], 2), values[i]) << c.what;
    // The probing write to memory must not cost an extra port access.
    EXPECT_EQ(script::host().ports.size(), 3u) << c.what;
  }
}

// A count five above the bound needs two events: the first moves 1024 bytes, the second the other
// five.
TEST_F(SystemTest, RepInsStopsAtTheBoundWithItsRegistersUpdated) {
  real_mode();
  reg(kEDX) = 0x60;
  reg(kEDI) = 0;
  reg(kECX) = EM_STRING_IO_PER_EVENT + 5;
  ASSERT_EQ(run({0xf3, 0x6c}, emINS), kNoException);
  EXPECT_EQ(reg(kECX), 5u);
  // INSB moves one byte per element, so DI equals the number of elements moved.
  EXPECT_EQ(reg(kEDI), EM_STRING_IO_PER_EVENT);
  EXPECT_EQ(frame().kernel.eip, 0u) << "resumed at the REP to go on";
  // The same decoded instruction runs again, as the guest would after resuming; the progress lives
  // in ECX and EDI alone.
  ASSERT_EQ(fixture::raised_by([this] { emINS(&insn); }), kNoException);
  EXPECT_EQ(reg(kECX), 0u);
  EXPECT_EQ(frame().kernel.eip, 2u);
}

// Reading a port can change the device, so a fault that comes after the read would lose data when
// the instruction is restarted.
TEST_F(SystemTest, InsFaultsOnAnUnwritableDestinationBeforeReadingThePort) {
  emSegs[EM_ES] = fixture::segment(0x20, 0x91, fixture::kDataBase, 0xffff, true);  // read-only data
  reg(kEDX) = 0x60;
  // No REP here, so ECX is irrelevant and a single element is attempted.
  reg(kEDI) = 0;
  EXPECT_EQ(run({0x6c}, emINS), 13);
  EXPECT_TRUE(script::host().ports.empty());
}

// Byte 0x26 selects ES in place of DS. Segment 0x3000 has base 0x30000, and SI 0x10 leads to
// 0x30010.
TEST_F(SystemTest, OutsReadsThroughTheSegmentOverride) {
  real_mode();
  emSetRealModeSegment(&emSegs[EM_ES], 0x3000, EM_ATTR_REAL_MODE);
  *guestLinear(0x30010) = 0x5a;
  reg(kEDX) = 0x378;
  reg(kESI) = 0x10;
  ASSERT_EQ(run({0x26, 0x6e}, emOUTS), kNoException);
  ASSERT_EQ(script::host().ports.size(), 1u);
  EXPECT_EQ(script::host().ports[0], (script::PortAccess{true, 1, 0x378, 0x5a}));
  // One byte forward, although no REP prefix is present and ECX is left alone.
  EXPECT_EQ(reg(kESI), 0x11u);
}

TEST_F(SystemTest, InAndOutTakeTheAccumulatorsSize) {
  real_mode();
  script::host().port_answers[0x60] = {0xab};
  // The upper 24 bits are there to be preserved: reading 0xab into AL must give 0x123456ab.
  reg(kEAX) = 0x12345678;
  ASSERT_EQ(run({0xe4, 0x60}, emIN), kNoException);
  EXPECT_EQ(reg(kEAX), 0x123456abu) << "IN AL, 0x60";
  reg(kEDX) = 0x3f8;
  reg(kEAX) = 0x4321;
  // In real mode 0xef has 16-bit operands, so two bytes go out.
  ASSERT_EQ(run({0xef}, emOUT), kNoException);
  EXPECT_EQ(script::host().ports.back(), (script::PortAccess{true, 2, 0x3f8, 0x4321})) << "OUT DX, AX";
}

// --- Control registers ----------------------------------------------------

TEST_F(SystemTest, Cr0WritesSwitchPagingAndLeaveProtectedMode) {
  // A case gives CR0 before and after one MOV to CR0 and the exact requests the change must send.
  struct Case {
    const char* what;
    uint32_t before, after;
    std::vector<uint32_t> commands;  // in order
  };
  const uint32_t pe = EM_CR0_PE, pg = EM_CR0_PG, et = EM_CR0_ET;
  // Clearing PE and PG together must send the paging requests before the two from emLeavePM; the
  // last case changes neither bit and must send nothing.
  const Case cases[] = {
      {"PE cleared alone", et | pe, et, {SET_VIOBMAP, SET_UNIX_LDT_DSCR}},
      {"PG on", et | pe, et | pe | pg, {WIN_PAGE, SET_WIN_DSPVIRTBASE}},
      {"PG off, PE kept", et | pe | pg, et | pe, {WIN_PAGE, SET_WIN_DSPVIRTBASE, SET_WIN_HIGHVMBASE}},
      {"PE and PG cleared together", et | pe | pg, et,
       {WIN_PAGE, SET_WIN_DSPVIRTBASE, SET_WIN_HIGHVMBASE, SET_VIOBMAP, SET_UNIX_LDT_DSCR}},
      {"nothing of either changed", et | pe, et | pe | 0x8, {}},
  };
  for (const Case& c : cases) {
    start(2);
    // The low 12 bits are set on purpose: the request must carry 0x9000, the directory's frame
    // alone.
    emCR3 = 0x9123;
    emTR = tr_image{11, {}, 0x20000, 0x67};
    // Lets emLeavePM send its bitmap request; otherwise SET_VIOBMAP would be absent from the
    // sequences that clear PE.
    emPortTrapping.bitmap_set = true;
    reg(kEAX) = c.after;
    ASSERT_EQ(run_with_cr0({0x0f, 0x22, 0xc0}, emMOVCR, c.before), kNoException) << c.what;
    EXPECT_EQ(emCR0, c.after) << c.what;
    EXPECT_EQ(commands(), c.commands) << c.what;
    // The first argument follows the new PG bit, and the loop body does not run in the cases
    // without a paging change.
    for (const auto& r : requests_of(WIN_PAGE)) {
      EXPECT_EQ(r.a1, (c.after & pg) ? 1u : 0u) << c.what;
      EXPECT_EQ(r.a2, 0u) << c.what << ": no Windows 95/98";
      EXPECT_EQ(r.a3, 0x9000u) << c.what << ": the directory's frame";
    }
    for (const auto& r : requests_of(SET_UNIX_LDT_DSCR)) EXPECT_EQ(r.a1, 0xffffffffu) << c.what;
  }
}

// A CR3 load flushes while the guest pages; a directory other than the one
// before goes to the module first, whose walks must read the new tables.
TEST_F(SystemTest, Cr3LoadFlushesWhilePagingAndAnnouncesANewDirectory) {
  struct Case {
    const char* what;
    bool paging;
    uint32_t value;
    std::vector<uint32_t> commands;  // in order
  };
  // 0x5018 differs from the current 0x5000 in its low bits but names the same frame, so a flush is
  // enough. 0x7000 is a new directory and must be announced before the flush.
  const Case cases[] = {
      {"paging off", false, 0x7000, {}},
      {"the same directory again", true, 0x5018, {LOAD_PTES}},
      {"another directory", true, 0x7000, {WIN_PAGE, LOAD_PTES}},
  };
  for (const Case& c : cases) {
    requests.clear();
    emTLBFlushes = 0;
    emCR3 = 0x5000;
    reg(kEBX) = c.value;
    ASSERT_EQ(run_with_cr0({0x0f, 0x22, 0xdb}, emMOVCR, EM_CR0_ET | EM_CR0_PE | (c.paging ? EM_CR0_PG : 0)),
              kNoException)
        << c.what;
    EXPECT_EQ(emCR3, c.value) << c.what;
    EXPECT_EQ(commands(), c.commands) << c.what;
    // The flush count follows paging, not a change of directory: reloading the same one is how a
    // guest asks for a flush.
    EXPECT_EQ(emTLBFlushes, c.paging ? 1u : 0u) << c.what;
    for (const auto& r : requests_of(LOAD_PTES)) {
      EXPECT_EQ(r.a1, 0u) << c.what;
      EXPECT_EQ(r.a2, 0xffffffffu) << c.what << ": flush all";
      EXPECT_EQ(r.a3, 0u) << c.what;
    }
    for (const auto& r : requests_of(WIN_PAGE)) {
      EXPECT_EQ(r.a1, 1u) << c.what << ": paging stays on";
      EXPECT_EQ(r.a3, 0x7000u) << c.what << ": the new directory";
    }
  }
}

// Each move uses a different register pair, so mixing up source and destination or the register
// number shows.
TEST_F(SystemTest, MovesOfControlDebugAndTestRegisters) {
  emCR2 = 0xdead0000;
  ASSERT_EQ(run({0x0f, 0x20, 0xd1}, emMOVCR), kNoException);  // MOV ECX, CR2
  EXPECT_EQ(reg(kECX), 0xdead0000u);
  reg(kEDX) = 0x12;
  ASSERT_EQ(run({0x0f, 0x23, 0xfa}, emMOVDR), kNoException);  // MOV DR7, EDX
  EXPECT_EQ(emDR[7], 0x12u);
  reg(kESI) = 0x77;
  ASSERT_EQ(run({0x0f, 0x26, 0xf6}, emMOVDR), kNoException);  // MOV TR6, ESI
  EXPECT_EQ(emTestReg[6], 0x77u);
  // Bit 3 of CR0 is the task-switched flag, the one CLTS clears.
  emCR0 |= 0x8;
  ASSERT_EQ(run({0x0f, 0x06}, emCLTS), kNoException);
  EXPECT_FALSE(emCR0 & 0x8);
}

// LMSW can set PE but not clear it, and it leaves the bits above the low word alone.
TEST_F(SystemTest, LmswKeepsPeAndSetsItFromRealMode) {
  struct Case {
    const char* what;
    bool protected_mode;
    uint16_t ax;
    uint32_t cr0_after;
  };
  // AX 0x0008 with PE set gives 0x9: bit 3 is taken from AX and bit 0 stays.
  const Case cases[] = {
      {"bit 0 clear while PE is set", true, 0x0008, 0x9},
      {"from real mode with bit 0", false, 0x0001, 0x1},
      {"high bits of CR0 kept", true, 0x0002, EM_CR0_PG | 0x3},
  };
  for (const Case& c : cases) {
    if (c.protected_mode) protected_mode(true);
    else real_mode();
    reg(kEAX) = c.ax;
    // PG is added for the case that expects it back; the others run with paging as the mode setup
    // left it.
    ASSERT_EQ(run_with_cr0({0x0f, 0x01, 0xf0}, emLMSW, emCR0 | (c.cr0_after & EM_CR0_PG)), kNoException) << c.what;
    EXPECT_EQ(emCR0, c.cr0_after) << c.what;
  }
}

TEST_F(SystemTest, SmswStoresTheLowWordOfCr0) {
  reg(kEAX) = 0xffffffff;
  // The 0x66 prefix selects 16-bit operands in 32-bit code. PE, bit 3 and ET add up to 0x19, and
  // the 0xffff above must survive.
  ASSERT_EQ(run_with_cr0({0x66, 0x0f, 0x01, 0xe0}, emSMSW, EM_CR0_PG | EM_CR0_ET | EM_CR0_PE | 0x8), kNoException);
  EXPECT_EQ(reg(kEAX), 0xffff0019u) << "16-bit operands";
  reg(kEAX) = 0xffffffff;
  ASSERT_EQ(run({0x0f, 0x01, 0xe0}, emSMSW), kNoException);
  EXPECT_EQ(reg(kEAX), emCR0 & 0xffff) << "zero-extended with 32-bit operands";
}

TEST_F(SystemTest, InvlpgUnmapsExactlyItsPage) {
  // DS adds its base to EAX, so the linear address is 0x12345678, inside the page at 0x12345000.
  reg(kEAX) = 0x12345678 - fixture::kDataBase;
  std::vector<uint32_t> pair;
  // Replaces the scripted host so that the address range can be read while the call is running;
  // afterwards the pointer in a1 may no longer be valid. It has to record the request itself.
  script::host().answer = [&](sysCallT& c) -> int32_t {
    requests.push_back({c.command, {}, c.a1, c.a2, c.a3, {}});
    const uint32_t* range = reinterpret_cast<const uint32_t*>(uintptr_t(c.a1));
    pair = {range[0], range[1]};
    return 0;
  };
  ASSERT_EQ(run_with_cr0({0x0f, 0x01, 0x38}, emINVLPG, emCR0 | EM_CR0_PG), kNoException);  // INVLPG [EAX]
  ASSERT_EQ(requests_of(LOAD_PTES).size(), 1u);
  EXPECT_EQ(requests_of(LOAD_PTES)[0].a2, 1u) << "unmap";
  EXPECT_EQ(requests_of(LOAD_PTES)[0].a3, 0u) << "the current context";
  // The pair is the page's start and its length of one 4 KB page, not the address the instruction
  // named.
  EXPECT_EQ(pair, (std::vector<uint32_t>{0x12345000, 0x1000}));
}

// --- Guards ---------------------------------------------------------------

TEST_F(SystemTest, GuardsRaiseTheirExceptions) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    EmRoutine routine;
    int mode;  // 0 real, 1 protected level 3, 2 virtual-8086
    int vector;
  };
  // LGDT and CLTS fail on the level with 13. ARPL, LTR, LAR and STR need protected mode, which a
  // virtual-8086 task does not count as, and fail with 6.
  const Case cases[] = {
      {"MOV CR0 at level 3", {0x0f, 0x22, 0xc0}, emMOVCR, 1, 13},
      {"CLTS in a virtual-8086 task", {0x0f, 0x06}, emCLTS, 2, 13},
      {"LGDT at level 3", {0x0f, 0x01, 0x10}, emLGDT, 1, 13},
      {"ARPL in real mode", {0x63, 0xc0}, emARPL, 0, 6},
      {"LTR in real mode", {0x0f, 0x00, 0xd8}, emLTR, 0, 6},
      {"LAR in a virtual-8086 task", {0x0f, 0x02, 0xc3}, emLAR, 2, 6},
      {"HLT at level 3", {0xf4}, emHLT, 1, 13},
      {"STR in real mode", {0x0f, 0x00, 0xc8}, emSTR, 0, 6},
  };
  for (const Case& c : cases) {
    // Restores protected mode at level 0 first, because the case before may have left real mode or
    // a virtual-8086 task behind.
    protected_mode(true);
    emCPL = 0;
    if (c.mode == 0) real_mode();
    if (c.mode == 1) emCPL = 3;
    // A virtual-8086 task runs at level 3, which is why CLTS there ends in the level guard.
    if (c.mode == 2) v86_task(), emCPL = 3;
    EXPECT_EQ(run(c.bytes, c.routine), c.vector) << c.what;
  }
}

// --- ARPL, LAR, LSL, VERR, VERW ----------------------------------------------

TEST_F(SystemTest, SelectorQueriesAnswerThroughZf) {
  using fixture::descriptor;
  gdt(0x40, descriptor(0x1000, 0x0fff, 0x97, 0x40));     // expand-down writable data, limit 0x0fff
  gdt(0x48, descriptor(0, 0xfffff, 0x9b, 0xc0));         // flat code, 4 KB granular
  gdt(0x50, fixture::gate(0x48, 0x1234, 0xec));          // a DPL-3 call gate
  gdt(0x58, descriptor(0x2000, 0xffff, 0x93, 0x40));     // DPL-0 data
  gdt(0x60, descriptor(0x2000, 0xffff, 0xf9, 0x40));     // DPL-3 execute-only code
  gdt(0x68, descriptor(0x2000, 0xffff, 0x9f, 0x40));     // conforming readable code, DPL 0
  gdt(0x70, descriptor(0x2000, 0xffff, 0xf1, 0x40));     // DPL-3 read-only data
  gdt(0x78, descriptor(0x3000, 0x67, 0x89));             // available 32-bit TSS
  // opcode and modrm pick the routine, and EBX supplies the selector, whose low two bits are the
  // RPL under test.
  struct Case {
    const char* what;
    uint8_t opcode;  // 0F opcode: 02 LAR, 03 LSL; 00 /4 VERR, /5 VERW
    uint8_t modrm;
    uint16_t selector;
    uint32_t cpl;
    bool zf;
    uint32_t eax;  // the destination when ZF is set
  };
  // Selector 0x59 at level 0 fails on its RPL alone. The conforming code at 0x6b is visible from
  // level 3 despite its DPL 0. The TSS has a limit for LSL but is not writable for VERW.
  const Case cases[] = {
      {"LSL of expand-down limit 0x0fff", 0x03, 0xc3, 0x40, 0, true, 0x0fff},
      {"LSL of a page-granular segment", 0x03, 0xc3, 0x48, 0, true, 0xffffffff},
      {"LSL of a call gate", 0x03, 0xc3, 0x50 | 3, 3, false, 0},
      {"LSL of a TSS", 0x03, 0xc3, 0x78, 0, true, 0x67},
      {"LSL of DPL 0 from level 3", 0x03, 0xc3, 0x58 | 3, 3, false, 0},
      {"LSL of conforming code from level 3", 0x03, 0xc3, 0x68 | 3, 3, true, 0xffff},
      {"LSL of the null selector", 0x03, 0xc3, 0x0, 0, false, 0},
      {"LSL beyond the GDT", 0x03, 0xc3, 0x800, 0, false, 0},
      {"LSL with RPL above DPL", 0x03, 0xc3, 0x58 | 1, 0, false, 0},
      {"LAR of data", 0x02, 0xc3, 0x58, 0, true, 0x00409300},
      {"LAR of a call gate", 0x02, 0xc3, 0x50, 0, true, 0x0000ec00},
      {"VERR of execute-only code", 0x00, 0xe3, 0x60 | 3, 3, false, 0},
      {"VERR of read-only data", 0x00, 0xe3, 0x70 | 3, 3, true, 0},
      {"VERR of readable conforming code", 0x00, 0xe3, 0x68, 0, true, 0},
      {"VERW of read-only data", 0x00, 0xeb, 0x70, 0, false, 0},
      {"VERW of writable data", 0x00, 0xeb, 0x58, 0, true, 0},
      {"VERW of a TSS", 0x00, 0xeb, 0x78, 0, false, 0},
  };
  for (const Case& c : cases) {
    // The same opcode serves VERR and VERW, so ModRM tells them apart: 0xe3 has /4 and 0xeb has
    // /5.
    const EmRoutine routine = c.opcode == 0x02 ? emLAR : c.opcode == 0x03 ? emLSL : (c.modrm == 0xe3 ? emVERR : emVERW);
    emCPL = c.cpl;
    // ZF starts opposite to the expected answer, so a routine that forgets to write it fails the
    // case.
    vflags = c.zf ? 0x2 : 0x2 | kZF;
    reg(kEAX) = 0;
    reg(kEBX) = c.selector;
    ASSERT_EQ(run({0x0f, c.opcode, c.modrm}, routine), kNoException) << c.what;
    EXPECT_EQ((vflags & kZF) != 0, c.zf) << c.what;
    // VERR and VERW have no destination register. For LAR and LSL the zero put in EAX above must
    // remain when ZF comes out clear.
    if (c.opcode != 0x00) {
      EXPECT_EQ(reg(kEAX), c.zf ? c.eax : 0u) << c.what;
    }
  }
}

TEST_F(SystemTest, ArplRaisesTheDestinationsRpl) {
  struct Case {
    uint16_t destination, source, result;
    bool zf;
  };
  // RPL 0 against 3 is raised, turning 0x10 into 0x13. A higher or equal destination RPL stays as
  // it is with ZF 0.
  const Case cases[] = {{0x10, 0x23, 0x13, true}, {0x13, 0x20, 0x13, false}, {0x12, 0x12, 0x12, false}};
  for (const Case& c : cases) {
    reg(kEAX) = c.destination;
    reg(kECX) = c.source;
    ASSERT_EQ(run({0x63, 0xc8}, emARPL), kNoException);  // ARPL AX, CX
    EXPECT_EQ(reg(kEAX), c.result);
    EXPECT_EQ((vflags & kZF) != 0, c.zf);
  }
}

// --- The table registers ------------------------------------------------------

TEST_F(SystemTest, LgdtAndLidtLoadTheVirtualRegisters) {
  gdt(0x40, fixture::descriptor(0x2000, 0xffff, 0xf3, 0x40));
  // Little endian, limit first: limit 0x7ff with base 0x00010000, and limit 0xff with base
  // 0xab020000, whose top byte must be dropped.
  const uint8_t gdt_pseudo[6] = {0xff, 0x07, 0x00, 0x00, 0x01, 0x00}, idt_pseudo[6] = {0xff, 0x00, 0x00, 0x00, 0x02, 0xab};
  std::memcpy(guestLinear(fixture::kDataBase + 0x100), gdt_pseudo, 6);
  std::memcpy(guestLinear(fixture::kDataBase + 0x108), idt_pseudo, 6);
  ASSERT_EQ(run({0x0f, 0x01, 0x15, 0x00, 0x01, 0x00, 0x00}, emLGDT), kNoException);  // LGDT [0x100]
  EXPECT_EQ(emGDTR.limit, 0x7ff);
  EXPECT_EQ(emGDTR.base, 0x00010000u);
  EXPECT_NE(log_text().find("emLGDT: GDTR 10000, Limit 7ff.\n"), std::string::npos);
  // The log alone would not show that the descriptors reached the host.
  EXPECT_FALSE(requests_of(SET_GDT_DSCR).empty()) << "the new GDT put on the host";
  // The 0x66 prefix makes this the 16-bit form, in which the base has 24 bits.
  ASSERT_EQ(run({0x66, 0x0f, 0x01, 0x1d, 0x08, 0x01, 0x00, 0x00}, emLIDT), kNoException);  // o16 LIDT [0x108]
  EXPECT_EQ(emIDTR.limit, 0xff);
  EXPECT_EQ(emIDTR.base, 0x020000u) << "24 bits with 16-bit operands";
}

// The missing announcement is reported but does not stop the store, so the guest still gets its
// six bytes.
TEST_F(SystemTest, SgdtWithoutAnnouncementStoresAndLogsTheMissingPatch) {
  emGDTR = table_image{0x3ff, 0x00123456};
  ASSERT_EQ(run({0x0f, 0x01, 0x05, 0x00, 0x02, 0x00, 0x00}, emSGDT), kNoException);  // SGDT [0x200]
  EXPECT_EQ(word_at(fixture::kDataBase + 0x200, 2), 0x3ffu);
  // The base starts two bytes in, directly after the limit.
  EXPECT_EQ(word_at(fixture::kDataBase + 0x202), 0x00123456u);
  EXPECT_NE(log_text().find("ERROR: MISSING PATCH: "), std::string::npos) << log_text();
}

TEST_F(SystemTest, TheTrapEncodingPassesThePatchCheck) {
  emGDTR = table_image{0x3ff, 0x00123456};
  // F0 51 takes the place of 0F 01, and the rest of the encoding is unchanged.
  ASSERT_EQ(run({0xf0, 0x51, 0x05, 0x00, 0x02, 0x00, 0x00}, emSGDT), kNoException);  // SGDT [0x200] through F0 51
  EXPECT_EQ(word_at(fixture::kDataBase + 0x202), 0x00123456u);
  EXPECT_EQ(log_text().find("MISSING PATCH"), std::string::npos) << log_text();
}

TEST_F(SystemTest, HltHltAnnouncesTheInstructionAfterIt) {
  // The routine is entered through the table here, not called by the test, so its slot must be
  // filled.
  emRoutineTable[R_SIDT] = emSIDT;
  emIDTR = table_image{0xff, 0x00abcdef};
  ASSERT_EQ(run({0xf4, 0xf4, 0x0f, 0x01, 0x0d, 0x00, 0x02, 0x00, 0x00}, emHLT), kNoException);  // SIDT [0x200]
  EXPECT_EQ(word_at(fixture::kDataBase + 0x200, 2), 0xffu);
  EXPECT_EQ(word_at(fixture::kDataBase + 0x202), 0x00abcdefu);
  // Two HLT bytes and the seven-byte SIDT make 9.
  EXPECT_EQ(frame().kernel.eip, 9u) << "past the announced instruction";
  EXPECT_EQ(log_text().find("MISSING PATCH"), std::string::npos) << log_text();
  // The first byte is a HLT, yet the pair must not be taken for an idle guest.
  EXPECT_TRUE(script::host().kernel_functions.empty()) << "no sleep";
}

TEST_F(SystemTest, SldtAndStrStoreTheSelectors) {
  emLDTR.selector = 0x28;
  emTRSelector = 0x30;
  // The ones in the upper half make the zero extension of the 32-bit register form visible.
  reg(kEAX) = 0xffffffff;
  ASSERT_EQ(run({0x0f, 0x00, 0xc0}, emSLDT), kNoException);  // SLDT EAX
  EXPECT_EQ(reg(kEAX), 0x28u);
  ASSERT_EQ(run({0x0f, 0x00, 0x0d, 0x00, 0x03, 0x00, 0x00}, emSTR), kNoException);  // STR [0x300]
  // Memory receives two bytes whatever the operand size, so just those two are compared.
  EXPECT_EQ(word_at(fixture::kDataBase + 0x300, 2), 0x30u);
}

TEST_F(SystemTest, LtrLoadsAnAvailableTss) {
  using fixture::descriptor;
  // Limit 0x2067 leaves 0x2000 bytes after the 104-byte TSS, enough for one bit per port.
  gdt(0x40, descriptor(0x30000, 0x2067, 0x89));  // available 32-bit TSS
  gdt(0x48, descriptor(0x30000, 0x67, 0x81));    // available 16-bit TSS
  gdt(0x50, descriptor(0x30000, 0x67, 0x8b));    // busy
  gdt(0x58, descriptor(0x30000, 0x67, 0x09));    // not present
  gdt(0x60, descriptor(0x12000, 0xfff, 0x82));   // an LDT
  struct Case {
    const char* what;
    uint16_t selector;
    int vector;
    uint8_t tr_type;
    bool bitmap;
  };
  // A loaded TSS is cached as busy, 9 becoming 11 and 1 becoming 3. The bitmap is expected for the
  // 32-bit TSS alone.
  const Case cases[] = {
      {"32-bit TSS", 0x40, kNoException, 11, true},  {"16-bit TSS", 0x48, kNoException, 3, false},
      {"busy TSS", 0x50, 13, 0, false},              {"not present", 0x58, 11, 0, false},
      {"an LDT", 0x60, 13, 0, false},                {"TI set", 0x44, 13, 0, false},
      {"null", 0x0, 13, 0, false},
  };
  for (const Case& c : cases) {
    requests.clear();
    // Cleared so that the type and base checked below come from this load.
    emTR = tr_image{};
    reg(kEAX) = c.selector;
    ASSERT_EQ(run({0x0f, 0x00, 0xd8}, emLTR), c.vector) << c.what;  // LTR AX
    if (c.vector != kNoException) {
      EXPECT_EQ(emRaisedError, c.selector & 0xfffcu) << c.what;
      continue;
    }
    EXPECT_EQ(emTR.type, c.tr_type) << c.what;
    EXPECT_EQ(emTR.base, 0x30000u) << c.what;
    EXPECT_EQ(emTRSelector, c.selector) << c.what;
    // Byte 5 of the descriptor starts at bit 40, and its bit 1 is the busy bit.
    EXPECT_EQ((guest_entry(fixture::kGdtBase + c.selector) >> 40) & 0x2, 0x2u) << c.what << ": busy in the GDT";
    EXPECT_EQ(requests_of(SET_VIOBMAP).size(), c.bitmap ? 1u : 0u) << c.what;
  }
}

// --- HLT ------------------------------------------------------------------

int g_pushf_runs;
// Takes the PUSHF routine's slot and counts its runs, so the test sees that HLT passed on the
// instruction it had replaced.
int count_pushf(DecodedInstruction* insn) {
  EXPECT_EQ(insn->bytes[0], 0x9c);
  EXPECT_EQ(emPatchPoint, fixture::kCodeBase) << "run through the patch point";
  ++g_pushf_runs;
  return 0;
}

TEST_F(SystemTest, HltRunsThePatchPointOrSleeps) {
  HltInit();
  g_pushf_runs = 0;
  emRoutineTable[R_PUSHF] = count_pushf;
  // Memory holds 0xf4 while the table remembers 0x9c for this address, which is how a patched
  // PUSHF looks.
  ASSERT_NE(HltAddPatch(fixture::kCodeBase, 0x9c), nullptr);
  ASSERT_EQ(run({0xf4}, emHLT), kNoException);
  EXPECT_EQ(g_pushf_runs, 1) << "the PUSHF in the HLT's place";
  EXPECT_TRUE(script::host().kernel_functions.empty());
  EXPECT_EQ(frame().kernel.eip, 1u);
  // Empties the patch table, so the HLT at the same address now means an idle guest.
  HltInit();
  // The 0x90 after it keeps this from being read as a HLT HLT pair.
  ASSERT_EQ(run({0xf4, 0x90}, emHLT), kNoException);
  EXPECT_EQ(g_pushf_runs, 1);
  EXPECT_EQ(script::host().kernel_functions, std::vector<uint32_t>{4}) << "sleep";
  EXPECT_EQ(frame().kernel.eip, 1u);
}

// --- CPUID ----------------------------------------------------------------

TEST_F(SystemTest, CpuidAnswersFromTheStartUpTable) {
  // Set by the test so that the answers do not depend on the CPU it runs on; they differ from the
  // expected ones on purpose.
  emCpuidTable[0] = CpuidLeaf{5, 0x756e6547, 0x6c65746e, 0x49656e69};
  emCpuidTable[1] = CpuidLeaf{0x633, 0x800, 0xffff, 0xffffffff};
  emCpuidTable[2] = CpuidLeaf{1, 2, 3, 4};
  struct Case {
    int32_t count;
    uint8_t fpu;
    uint32_t leaf;
    CpuidLeaf answer;
  };
  // Leaf 0 reports 1 as the highest leaf although the table says 5, and leaf 1 gives fixed values
  // with bit 0 of EDX following HaveFPU. Leaf 2, and leaf 1 with a count of 1, answer zeros.
  const Case cases[] = {
      {3, 0, 0, {1, 0x756e6547, 0x6c65746e, 0x49656e69}},
      {3, 0, 1, {0x500, 0, 0, 0x808100}},
      {3, 1, 1, {0x500, 0, 0, 0x808101}},
      {3, 0, 2, {0, 0, 0, 0}},
      {1, 0, 1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    emCpuidCount = c.count;
    HaveFPU = c.fpu;
    reg(kEAX) = c.leaf;
    // A value no answer contains, so a register that was not written is noticed.
    reg(kEBX) = reg(kECX) = reg(kEDX) = 0x99;
    ASSERT_EQ(run({0x0f, 0xa2}, emCPUID), kNoException);
    EXPECT_EQ(reg(kEAX), c.answer.eax) << c.leaf;
    EXPECT_EQ(reg(kEBX), c.answer.ebx) << c.leaf;
    EXPECT_EQ(reg(kECX), c.answer.ecx) << c.leaf;
    EXPECT_EQ(reg(kEDX), c.answer.edx) << c.leaf;
  }
  // A negative count stands for a host without CPUID, where the guest gets invalid opcode.
  emCpuidCount = -1;
  EXPECT_EQ(run({0x0f, 0xa2}, emCPUID), 6) << "no CPUID on the host";
  // HaveFPU is a global, so it is cleared again for the tests that follow.
  HaveFPU = 0;
}

}  // namespace
