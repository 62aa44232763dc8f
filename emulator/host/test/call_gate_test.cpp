// The call gate's services on a synthetic frame and caller segments: indexes
// 0-2, the own-stack case through service 2, an index of 3, the access words
// service 1 refuses, and each bad pointer giving the caller's fault.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "descriptors/descriptor_tables.h"
#include "host/call_gate.h"
#include "image_fixture.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

// LDT selectors of the caller (RPL 3) and their segments in guest memory.
constexpr uint16_t kCs = 0x107, kSs = 0x10F, kDs = 0x117, kEs = 0x11F, kSpare = 0x127;
// The bases lie 0x10000 apart, so a write through the wrong segment lands in another block and not
// where a test looks.
constexpr uint32_t kCsBase = 0x10000, kSsBase = 0x20000, kDsBase = 0x30000, kEsBase = 0x40000;
constexpr uint32_t kReturn = 0x105;  // after the 5-byte far call at 0x100
// EFLAGS bit 14, nested task.
constexpr uint32_t kNt = 0x4000;

// Packs an x86 segment descriptor, whose base and limit are split over both halves. For base
// 0x30000, limit 0x2fff and access 0xf2 the low half is 0x00002fff and the high half 0x0000f203.
// With flags 0 the limit counts bytes.
uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags = 0) {
  uint32_t low = (limit & 0xffff) | (base & 0xffff) << 16;
  uint32_t high = ((base >> 16) & 0xff) | uint32_t(access) << 8 | (limit & 0xf0000) | uint32_t(flags) << 20 |
                  (base & 0xff000000u);
  return uint64_t(high) << 32 | low;
}

class CallGateTest : public fixture::Emulator {
 public:
  // Builds a caller whose segments and pointers suit all three services, so a test changes only
  // what it is about. ES:DI points at eight marked bytes, DS:BX at the place service 0 copies them
  // to, and AX holds an access word for service 1.
  void SetUp() override {
    Emulator::SetUp();
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
    emCR0 = 0x80000011;
    // Access level 1: the host LDT read and written through its alias.
    vxl_security = 1;
    emTables.biggest_limit = EM_DESCRIPTORS - 1;
    // Access 0xfa is present DPL 3 code, 0xf2 present DPL 3 writable data. The DS limit of 0x2fff
    // leaves room for the word service 2 stores at 0x24c0.
    ldt(kCs) = descriptor(kCsBase, 0xffff, 0xfa);
    ldt(kSs) = descriptor(kSsBase, 0xffff, 0xf2);
    ldt(kDs) = descriptor(kDsBase, 0x2fff, 0xf2);
    ldt(kEs) = descriptor(kEsBase, 0xfff, 0xf2);
    ldt(kSpare) = descriptor(0x50000, 0xfff, 0xf2);
    EmEntryFrame& f = frame();
    f.kernel.cs = kCs;
    f.kernel.eip = kReturn;
    f.kernel.ss = kSs;
    f.kernel.esp = 0x800;
    f.kernel.eflags = 0x202 | kNt;  // as the entry leaves it
    f.ds = kDs;
    f.es = kEs;
    // The upper halves 0xabcd show whether a 16-bit pop into DI, BX or AX leaves the rest of the
    // register alone.
    f.edi = 0xabcd0010;
    f.ebx = 0xabcd0200;
    f.eax = 0xabcd00f2;
    for (int i = 0; i < 8; ++i) mem(kEsBase + 0x10 + i) = uint8_t(0xa0 + i);
  }
  // These globals outlive the fixture object, so they are put back before the next test.
  void TearDown() override {
    vxl_security = 0;
    emTables = DescriptorTablesState{};
    Emulator::TearDown();
  }
  // The shift drops the RPL and table bits: 0x107 >> 3 is entry 0x20.
  uint64_t& ldt(uint16_t selector) { return script::host().ldt[selector >> 3]; }
  uint8_t& mem(uint32_t linear) { return script::host().memory[linear]; }
  uint16_t word(uint32_t linear) { return uint16_t(mem(linear) | mem(linear + 1) << 8); }
  void set_word(uint32_t linear, uint16_t v) {
    mem(linear) = uint8_t(v);
    mem(linear + 1) = uint8_t(v >> 8);
  }
  // The index is the low offset byte of the far call, at 0x105 - 4 = 0x101, just after the opcode
  // at 0x100.
  void index(uint8_t service) { mem(kCsBase + kReturn - 4) = service; }
  // Lays the words upward from SS:SP without moving SP, so the first one listed is the first
  // popped. ESP has to be set beforehand.
  void stack_words(std::initializer_list<uint16_t> words) {
    uint32_t at = kSsBase + (frame().kernel.esp & 0xffff);
    for (uint16_t w : words) set_word(at, w), at += 2;
  }
  // The result is 0 when the caller goes on after its call and 1 when the frame now describes a
  // fault.
  int call(uint8_t service) {
    index(service);
    return emGateService(&frame());
  }
};

TEST_F(CallGateTest, CopyDescriptorCopiesAndPopsTheCallersWords) {
  // Popped in the order BX, DS, DI, ES.
  stack_words({0x1111, kSpare, 0x2222, kDs});
  ASSERT_EQ(call(0), 0);
  // The copy goes through the DS of the call, at 0x30000; the popped DS is kSpare, at 0x50000.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mem(kDsBase + 0x200 + i), 0xa0 + i) << i;
  const EmEntryFrame& f = frame();
  EXPECT_EQ(f.ebx, 0xabcd1111u);
  EXPECT_EQ(f.ds, kSpare);
  EXPECT_EQ(f.edi, 0xabcd2222u);
  EXPECT_EQ(f.es, kDs);
  EXPECT_EQ(f.kernel.esp, 0x808u);
  // The caller resumes 27 bytes past the return address, at 0x120.
  EXPECT_EQ(f.kernel.eip, kReturn + 27);
  EXPECT_EQ(ldt(EM_SEL_SCRATCH_SS), ldt(kSs)) << "the caller's stack descriptor in the scratch slot 0x57";
  EXPECT_EQ(ldt(EM_SEL_SCRATCH_ES), ldt(kEs)) << "and its ES descriptor in 0x47";
}

TEST_F(CallGateTest, AtAccessLevel0TheShadowStandsForTheHostLdt) {
  // No alias of the host LDT: its entries as the emulator put them, the
  // scratch slots through the module's request.
  vxl_security = 0;
  // vxlCall ends the emulator when this is -1, so it needs some other number.
  emParams.vxlsysfd = 7;
  // Each entry moves to the shadow and its host slot is zeroed, so a service that still read the
  // host LDT would find no usable segment.
  for (uint16_t s : {kCs, kSs, kDs, kEs, kSpare}) {
    emTables.ldt_shadow[s >> 3] = ldt(s);
    ldt(s) = 0;
  }
  std::vector<uint16_t> put;
  // The scripted module accepts each request but writes no LDT entry, which is why the scratch
  // descriptors are checked in the shadow below.
  script::host().answer = [&put](sysCallT& c) {
    if (c.command == SET_LDT_DSCR) put.push_back(uint16_t(reinterpret_cast<const dscr_req*>(uintptr_t(c.a1))->selector));
    return 0;
  };
  stack_words({0x1111, kSpare, 0x2222, kDs});
  ASSERT_EQ(call(0), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mem(kDsBase + 0x200 + i), 0xa0 + i) << i;
  EXPECT_EQ(frame().kernel.eip, kReturn + 27);
  // Comparing whole vectors also fixes the order, SS before ES, and rules out further LDT
  // requests.
  EXPECT_EQ(put, (std::vector<uint16_t>{EM_SEL_SCRATCH_SS, EM_SEL_SCRATCH_ES}));
  EXPECT_EQ(emTables.ldt_shadow[EM_SEL_SCRATCH_SS >> 3], emTables.ldt_shadow[kSs >> 3]);
  EXPECT_EQ(emTables.ldt_shadow[EM_SEL_SCRATCH_ES >> 3], emTables.ldt_shadow[kEs >> 3]);
}

TEST_F(CallGateTest, SetAccessStoresTheWordAndPops) {
  frame().ebx = 0x28;  // the guest LDT's entry 5 at ES:0x28
  // Popped in the order ES, BX, AX.
  stack_words({kDs, 0x3333, 0x4444});
  ASSERT_EQ(call(1), 0);
  // The word lands at 0x28 + 5 = 0x2d, over bytes 5 and 6 of the descriptor. It is the AX of the
  // call, not the popped 0x4444.
  EXPECT_EQ(word(kEsBase + 0x28 + 5), 0x00f2);
  const EmEntryFrame& f = frame();
  EXPECT_EQ(f.es, kDs);
  EXPECT_EQ(f.ebx & 0xffff, 0x3333u);
  EXPECT_EQ(f.eax, 0xabcd4444u);
  EXPECT_EQ(f.kernel.esp, 0x806u);
  EXPECT_EQ(f.kernel.ss, kSs) << "not the caller's own stack: SS stays";
  EXPECT_EQ(f.kernel.eip, kReturn + 4);
}

TEST_F(CallGateTest, TheCallersOwnStackRunsOnTheScratchAliasUntilServiceTwo) {
  // 0x10F without its low three bits is 0x108, the byte offset of the stack segment's own entry in
  // the guest LDT. That match is what makes service 1 move SS to the scratch selector.
  frame().ebx = kSs & ~7u;
  set_word(kEsBase + (kSs & ~7u) + 5, 0xffff);
  // The popped AX, 0x00f3, differs from the current 0x00f2, so the stored word tells which of the
  // two was used.
  stack_words({kEs, 0x5555, 0x00f3});
  ASSERT_EQ(call(1), 0);
  EXPECT_EQ(word(kEsBase + (kSs & ~7u) + 5), 0x00f2) << "the word of AX before the pops";
  EXPECT_EQ(frame().kernel.ss, EM_SEL_SCRATCH_SS);
  EXPECT_EQ(ldt(EM_SEL_SCRATCH_SS), ldt(kSs));
  // Service 1 moved EIP on by 4, and the index is found relative to EIP, so EIP goes back before
  // the next call.
  frame().kernel.eip = kReturn;
  ASSERT_EQ(call(2), 0);
  EXPECT_EQ(word(kDsBase + 0x24c0), kSs) << "the remembered stack";
  EXPECT_EQ(frame().kernel.ss, kDs) << "SS = DS";
  EXPECT_EQ(frame().kernel.eip, kReturn + 1);
  frame().kernel.eip = kReturn;
  // The first service 2 used up the remembered selector. A different SS here shows that the second
  // one stores the SS of the frame.
  frame().kernel.ss = kSpare;
  ASSERT_EQ(call(2), 0);
  EXPECT_EQ(word(kDsBase + 0x24c0), kSpare) << "without a remembered stack: the caller's";
}

TEST_F(CallGateTest, AnIndexOtherThanTheThreeReturnsUnchanged) {
  EmEntryFrame before = frame();
  // 3 is the first index past the services; 0x80 and 0xff would turn negative if the byte were
  // taken as signed.
  for (uint8_t service : {3, 0x80, 0xff}) {
    EXPECT_EQ(call(service), 0);
    EXPECT_EQ(std::memcmp(&frame(), &before, sizeof before), 0) << int(service);
  }
  EXPECT_NE(log_text().find("emGateService: no service 3, back to 0107:00000105 unchanged\n"), std::string::npos);
}

TEST_F(CallGateTest, ServiceOneWritesOnlyAccessWordsTheCallerMayUse) {
  // 0xec and 0xe2 have the S bit (0x10) clear, which marks system descriptors. 0x92 has DPL 0 and
  // 0xda DPL 2, both more privileged than the caller's level 3.
  const struct {
    const char* what;
    uint16_t word;
  } refused[] = {{"a call gate", 0x00ec}, {"a system descriptor (LDT)", 0x00e2}, {"data of DPL 0", 0x0092},
                 {"code of DPL 2", 0x00da}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // A refused call still pops its words and moves EIP, so each pass sets the frame up again. BX
    // 0x30 is not the stack's entry 0x108, which keeps the own-stack case out of it.
    frame().kernel.eip = kReturn;
    frame().kernel.esp = 0x800;
    frame().ebx = 0x30;
    frame().eax = c.word;
    set_word(kEsBase + 0x35, 0xbeef);
    stack_words({kEs, 0x30, c.word});
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(word(kEsBase + 0x35), 0xbeef) << "the descriptor stays";
    EXPECT_EQ(frame().kernel.eip, kReturn + 4) << "the call itself completes";
  }
  EXPECT_NE(log_text().find("emGateService: access word 00ec refused"), std::string::npos);
}

TEST_F(CallGateTest, EachBadPointerIsTheCallersFaultAtItsCall) {
  using Spoil = std::function<void(CallGateTest&)>;
  // Each entry breaks one thing. Eight bytes from ES:0xffc end at 0x1003, past limit 0xfff; from
  // DS:0x2ffc they end at 0x3003, past 0x2fff; four words from SS:0xfffc end at 0x10003. For
  // service 1, 0xffb + 5 = 0x1000 is one past ES. Selectors 0x2b and 0x23 have the table bit (4)
  // clear and so name the GDT. Access 0x72 lacks the present bit, 0xf0 the writable bit, and 0xd2
  // has DPL 2.
  const struct {
    const char* what;
    uint8_t service;
    Spoil spoil;
  } cases[] = {
      {"ES:DI across ES's limit", 0, [](CallGateTest& t) { t.frame().edi = 0xffc; }},
      {"DS:BX beyond DS", 0, [](CallGateTest& t) { t.frame().ebx = 0x2ffc; }},
      {"the stack beyond SS", 0, [](CallGateTest& t) { t.frame().kernel.esp = 0xfffc; }},
      {"ES a GDT selector", 0, [](CallGateTest& t) { t.frame().es = 0x2b; }},
      {"DS not present", 0, [](CallGateTest& t) { t.ldt(kDs) = descriptor(kDsBase, 0x2fff, 0x72); }},
      {"DS:BX into read-only data", 0, [](CallGateTest& t) { t.ldt(kDs) = descriptor(kDsBase, 0x2fff, 0xf0); }},
      {"a popped DS not present", 0,
       [](CallGateTest& t) {
         t.ldt(kSpare) = descriptor(0x50000, 0xfff, 0x72);
         // The second word is the one popped into DS, so the new selector has to be checked before
         // the copy is made.
         t.stack_words({0, kSpare, 0, kEs});
       }},
      {"ES:BX+5 beyond ES", 1, [](CallGateTest& t) { t.frame().ebx = 0xffb; }},
      {"ES read-only", 1, [](CallGateTest& t) { t.ldt(kEs) = descriptor(kEsBase, 0xfff, 0xf0); }},
      {"DS:0x24C0 beyond DS", 2, [](CallGateTest& t) { t.ldt(kDs) = descriptor(kDsBase, 0x1000, 0xf2); }},
      {"DS no stack of the caller's level", 2, [](CallGateTest& t) { t.ldt(kDs) = descriptor(kDsBase, 0x2fff, 0xd2); }},
      {"a segment past guest memory", 2,
       [](CallGateTest& t) { t.ldt(kDs) = descriptor(0xB0FFF000, 0x2fff, 0xf2); }},
      {"CS a GDT selector", 0, [](CallGateTest& t) { t.frame().kernel.cs = 0x23; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh frame, LDT and memory for each case, so no spoiled state carries over. The
    // framework's own SetUp and TearDown still pair up around the loop.
    TearDown();
    SetUp();
    // These words pop valid selectors, so only the spoiled part can cause the fault.
    stack_words({0x1111, kDs, 0x2222, kEs});
    index(c.service);
    c.spoil(*this);
    // Taken after the index and the spoiling, so any later difference comes from the service
    // itself. call() is not used because it would write the index again.
    std::vector<uint8_t> memory = script::host().memory;
    EXPECT_EQ(emGateService(&frame()), 1);
    const emFrame& k = frame().kernel;
    // Vector 13 is the general protection fault. EIP goes back to 0x100, so the guest sees its own
    // call instruction as the one that faulted.
    EXPECT_EQ(k.trapno, 13u);
    EXPECT_EQ(k.error, 0u);
    EXPECT_EQ(k.eip, kReturn - 5) << "at the far call";
    EXPECT_EQ(k.eflags & kNt, 0u) << "the caller's own flags";
    EXPECT_EQ(k.cr0, emCR0);
    EXPECT_TRUE(script::host().memory == memory) << "nothing written";
    EXPECT_NE(log_text().find("emGateService: service"), std::string::npos);
  }
}

}  // namespace
