// The descriptor services on a synthetic guest: the bytes each writes, the
// registers and flags it answers, the descriptor it marks written, and the
// ranges it refuses (past a segment's limit, past the memory image, across a
// page the guest's tables do not map) without writing anything.
#include <gtest/gtest.h>

#include <string>

#include "descriptors/descriptor_tables.h"
#include "runtime/build_kind.h"
#include "service_fixture.h"

namespace {

using fixture::descriptor;
using fixture::segment;

constexpr uint32_t kCF = 0x1;
constexpr uint32_t kData = fixture::kDataBase, kStack = fixture::kStackBase, kLdt = fixture::kLdtBase;
constexpr uint32_t kDirectory = 0x100000, kTable = 0x101000, kUnmapped = 0x41000;

// Shared base of the descriptor tests: it reads and writes raw eight-byte entries in guest memory
// and looks for a service's refusal line in the log.
class DescriptorServiceTest : public fixture::Services {
 protected:
  uint64_t entry(uint32_t linear) { return guest_entry(linear); }
  void put_entry(uint32_t linear, uint64_t d) { std::memcpy(guestLinear(linear), &d, 8); }
  void expect_refused(const char* service) {
    // Matches only the start of the refusal line, which ties the test to the service's label but
    // not to the address or length.
    EXPECT_NE(new_log().find(std::string(service) + ": guest range"), std::string::npos) << new_log();
  }
};

TEST_F(DescriptorServiceTest, RepStoswStoresTheWordCxTimes) {
  // The high halves hold stray bits to show that only AX, CX and DI count. Four words move DI from
  // 0x100 to 0x108, and CX ends at 0xffff, not 0, with its high half kept.
  frame().eax = 0xffffabcd, frame().ecx = 0x10004, frame().edi = 0x20100;
  call(5);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kData + 0x100 + 2 * i), 0xabcd) << i;
  // The word just after the fourth must stay zero, which catches a store too many.
  EXPECT_EQ(word(kData + 0x108), 0);
  EXPECT_EQ(frame().edi, 0x20108u);
  EXPECT_EQ(frame().ecx, 0x1ffffu);
}

TEST_F(DescriptorServiceTest, RepStoswRefusesRangesItCannotWhollyWrite) {
  struct Row {
    const char* what;
    uint32_t es_base, es_limit, di, cx;
    bool paged;
  };
  // CX counts words, so the byte lengths double: 0x10 words from 0xfff0 reach 0x1000f, two from
  // 0xfffe reach 0x10001, 0x100 from 0xb0ffff00 reach 0xb10000ff, and 8 from 0xff8 cross into the
  // page at 0x1000. The paged row stays last because the loop never turns paging off.
  const Row rows[] = {
      {"past the limit", kData, 0xffff, 0xfff0, 0x10, false},
      {"wrapping DI", kData, 0xffff, 0xfffe, 2, false},
      {"past the memory image", 0xb0ffff00, 0xffff, 0, 0x100, false},
      {"across an unmapped page", kData, 0xffff, 0xff8, 8, true},
  };
  for (const Row& r : rows) {
    emSegs[EM_ES] = segment(0x10, 0x93, r.es_base, r.es_limit, false);
    if (r.paged) paging(kUnmapped);
    frame().eax = 0x5555, frame().ecx = r.cx, frame().edi = r.di;
    const auto before = bytes(kData, 0x10000);
    call(5);
    EXPECT_EQ(bytes(kData, 0x10000), before) << r.what;
    EXPECT_EQ(frame().ecx, r.cx) << r.what;
    EXPECT_EQ(frame().edi, r.di) << r.what;
    expect_refused("wnRepStoswA");
  }
}

class LdtLoopTest : public DescriptorServiceTest {
 protected:
  void SetUp() override {
    DescriptorServiceTest::SetUp();
    emSegs[EM_ES] = segment(0x2f, 0x93, 0x50000, 0xffff, false);
    // The chain runs from 0x90 up to 0xb0, four entries of eight bytes. 0x90 is entry 18, directly
    // behind the 18 reserved entries checked below.
    frame().eax = 0x90, frame().edi = 0x90, frame().edx = 0xb0;
    // A recognisable host entry, so the tests can tell whether entry 5 was copied from the host or
    // filled in like its neighbours.
    script::host().ldt[5] = descriptor(0x1234, 0xff, 0xf3);
  }
};

TEST_F(LdtLoopTest, BuildsTheFreeChainAndTheReservedEntries) {
  call(6);
  // Each pair is a free entry's offset and the link expected in its first word. The last link
  // names 0xb0, which is itself left unwritten; EAX ends there and EDI on the last linked entry,
  // 0xa8.
  const uint16_t links[][2] = {{0x90, 0x98}, {0x98, 0xa0}, {0xa0, 0xa8}, {0xa8, 0xb0}};
  for (const auto& l : links) {
    EXPECT_EQ(word(0x50000 + l[0]), l[1]) << l[0];
    EXPECT_EQ(*guestLinear(0x50000 + l[0] + 4), 0x80) << l[0];
  }
  EXPECT_EQ(word(0x50000 + 0xb0), 0);
  EXPECT_EQ(frame().eax, 0xb0u);
  EXPECT_EQ(frame().edi, 0xa8u);
  for (uint32_t i = 0; i < 18; ++i) {
    // Entry 14 describes the LDT itself at 0x50000, entry 5 comes from the host, and the others
    // have base 0 and limit 0xffff.
    const uint64_t want = i == 14 ? descriptor(0x50000, 0xffff, 0xb3) : i == 5 ? descriptor(0x1234, 0xff, 0xf3)
                                                                                : descriptor(0, 0xffff, 0xb3);
    EXPECT_EQ(entry(0x50000 + i * 8), want) << i;
  }
  EXPECT_EQ(wnState.emu_rsvd, 1u);
  EXPECT_TRUE(requests_of(SET_UNIX_LDT_DSCR).empty()) << "the host LDT is not relocated below level 2";
}

TEST_F(LdtLoopTest, TheKernelGetsTheLdtAtLevelTwoAndTheHostEntriesOnlyAboveLevelZero) {
  // At level 0 entry 5 gets the plain reserved descriptor instead of the host's; at level 2 the
  // kernel is told the LDT's base and limit in one request.
  start(0);
  call(6);
  EXPECT_EQ(entry(0x50000 + 5 * 8), descriptor(0, 0xffff, 0xb3));
  start(2);
  call(6);
  ASSERT_EQ(requests_of(SET_UNIX_LDT_DSCR).size(), 1u);
  EXPECT_EQ(requests_of(SET_UNIX_LDT_DSCR)[0].a1, 0x50000u);
  EXPECT_EQ(requests_of(SET_UNIX_LDT_DSCR)[0].a2, 0xffffu);
}

TEST_F(LdtLoopTest, AChainPastTheLimitWritesNothing) {
  // The limit takes in the entries at 0x90 and 0x98 but not the one at 0xa0, so the chain would
  // break off half way. The check must come before the first write, the reserved entries included.
  emSegs[EM_ES].highest = 0x9f;
  call(6);
  EXPECT_EQ(bytes(0x50000, 0x100), std::vector<uint8_t>(0x100, 0));
  EXPECT_EQ(frame().eax, 0x90u);
  EXPECT_EQ(wnState.emu_rsvd, 0u);
  expect_refused("wnLDTLoopA");
}

TEST_F(DescriptorServiceTest, SetDescriptorFromTheStackRecord) {
  struct Row {
    uint16_t access;
    uint32_t limit, base;
    uint16_t selector;
    uint64_t want;
  };
  // The low byte of access is the descriptor's access byte and the high byte its flags. 0xf0 has
  // the granularity bit set, so limit 0x123456 is stored in pages as 0x123; 0x40 has it clear, so
  // 0xfffff is stored as it is.
  const Row rows[] = {
      {0xf0f2, 0x123456, 0x12345678, 0x2f, descriptor(0x12345678, 0x123, 0xf2, 0xf0)},  // pages, G
      {0x40fa, 0xfffff, 0xabcdef01, 0x37, descriptor(0xabcdef01, 0xfffff, 0xfa, 0x40)},  // bytes
  };
  for (const Row& r : rows) {
    // Copied field by field because the record is packed: the limit sits at offset 2 and the base
    // at 6, where a plain struct would add padding.
    uint8_t record[12];
    std::memcpy(record, &r.access, 2);
    std::memcpy(record + 2, &r.limit, 4);
    std::memcpy(record + 6, &r.base, 4);
    std::memcpy(record + 10, &r.selector, 2);
    std::memcpy(guestLinear(kStack + 0x104), record, 12);
    // The record starts four bytes above SP 0x100; the ones in the high half show that only SP is
    // used.
    frame().kernel.esp = 0xffff0100;  // SP
    call(7);
    // The low three selector bits are not part of the offset: 0x2f names the entry at 0x28 and
    // 0x37 the one at 0x30.
    EXPECT_EQ(entry(kLdt + (r.selector & ~7u)), r.want) << r.selector;
    EXPECT_EQ(last.write_address, kLdt + (r.selector & ~7u));
    EXPECT_EQ(last.write_size, 8);
  }
}

TEST_F(DescriptorServiceTest, SetDescriptorRefusesASelectorBeyondTheLdt) {
  const uint8_t record[12] = {0xf2, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0x07, 0x10};  // selector 0x1007
  std::memcpy(guestLinear(kStack + 0x104), record, 12);
  frame().kernel.esp = 0x100;
  // Selector 0x1007 names offset 0x1000, so the snapshot reaches past it to catch a write there.
  const auto before = bytes(kLdt, 0x2000);
  call(7);
  EXPECT_EQ(bytes(kLdt, 0x2000), before);
  EXPECT_EQ(last.write_size, 0);
  expect_refused("wnSetDSCR1");
}

TEST_F(DescriptorServiceTest, CopyAndPartialDescriptorWrites) {
  put_entry(kData + 0x200, 0x1122334455667788ull);
  // Service 8 copies from DI to BX and reports the destination as the written descriptor.
  frame().edi = 0x200, frame().ebx = 0x300;
  call(8);
  EXPECT_EQ(entry(kData + 0x300), 0x1122334455667788ull);
  EXPECT_EQ(last.write_address, kData + 0x300);
  // Service 12 leaves byte 6 as it was.
  put_entry(kData + 0x400, 0x00cf000000000000ull);
  // DX:AX is the base 0x12345678. The service supplies the limit word 0xffff and access 0xf2,
  // while the old byte 6, 0xcf, gives the top limit digit and the flags.
  frame().esi = 0x400, frame().eax = 0x5678, frame().edx = 0x1234;
  call(12);
  EXPECT_EQ(entry(kData + 0x400), descriptor(0x12345678, 0xfffff, 0xf2, 0xc0));
  EXPECT_EQ(last.write_address, kData + 0x400);
  // Service 14 only the base.
  put_entry(kData + 0x500, descriptor(0, 0xabcde, 0x93, 0x40));
  // CX:DX is the new base 0x9a345678; limit, access and flags must survive.
  frame().ebx = 0x500, frame().edx = 0x5678, frame().ecx = 0x9a34;
  call(14);
  EXPECT_EQ(entry(kData + 0x500), descriptor(0x9a345678, 0xabcde, 0x93, 0x40));
  EXPECT_EQ(last.write_address, kData + 0x500);
}

TEST_F(DescriptorServiceTest, DescriptorWritesPastTheLimitWriteNothing) {
  struct Row {
    uint32_t service;
    const char* name;
    uint32_t ebx, edi, esi;
  };
  // The last offset where eight bytes fit under the limit 0xffff is 0xfff8, so 0xfff9 misses by a
  // single byte.
  const Row rows[] = {
      {8, "wnSetDSCR2", 0xfffc, 0x200, 0},  // destination
      {8, "wnSetDSCR2", 0x300, 0xfffc, 0},  // source
      {12, "wnSetDSCR3", 0, 0, 0xfff9},
      {14, "wnSetBase1", 0xfff8 + 1, 0, 0},
  };
  for (const Row& r : rows) {
    const auto before = bytes(kData, 0x10000);
    frame().ebx = r.ebx, frame().edi = r.edi, frame().esi = r.esi;
    // Cleared so that an earlier row cannot affect the write_size checked below.
    last = DecodedInstruction{};
    call(r.service);
    EXPECT_EQ(bytes(kData, 0x10000), before) << r.name;
    EXPECT_EQ(last.write_size, 0) << r.name;
    expect_refused(r.name);
  }
}

TEST_F(DescriptorServiceTest, KillDescriptorLinksItIntoTheFreeChainAboveTheReservedOnes) {
  // The word at 0x10a heads the free chain. Killing 0x2a0 puts the old head 0x1f8 in the entry's
  // low word, makes 0x2a0 the new head and answers the old one in EAX.
  const uint16_t head = 0x1f8;
  std::memcpy(guestLinear(kData + 0x10a), &head, 2);
  put_entry(kData + 0x2a0, descriptor(0x1000, 0xffff, 0xf3, 0x40));
  frame().ebx = 0x2a0, frame().eax = 0;
  // CF starts set so that the service's clearing of it can be seen.
  vflags = 2 | kCF;
  call(13);
  EXPECT_EQ(entry(kData + 0x2a0), (descriptor(0x1000, 0xffff, 0, 0) & ~0xffffull) | head);
  EXPECT_EQ(word(kData + 0x10a), 0x2a0);
  EXPECT_EQ(frame().eax, head);
  EXPECT_EQ(vflags & kCF, 0u);
  EXPECT_EQ(last.write_address, kData + 0x2a0);
  // 0x29F is one of Windows' own: cleared, but the chain is left alone.
  put_entry(kData + 0x29f, descriptor(0x1000, 0xffff, 0xf3, 0x40));
  // One below 0x2a0, this pins the boundary: CF set now means the entry was not linked, and EAX
  // must keep its 0x77.
  frame().ebx = 0x29f, frame().eax = 0x77;
  call(13);
  EXPECT_EQ(entry(kData + 0x29f), descriptor(0x1000, 0xffff, 0, 0));
  EXPECT_EQ(word(kData + 0x10a), 0x2a0);
  EXPECT_EQ(frame().eax, 0x77u);
  EXPECT_EQ(vflags & kCF, kCF);
  // Past the limit: nothing, and CF.
  vflags = 2;
  const auto before = bytes(kData, 0x10000);
  // Eight bytes from 0xfffa end at 0x10001, past the limit. CF was cleared above, so finding it
  // set shows that the refusal did it.
  frame().ebx = 0xfffa;
  call(13);
  EXPECT_EQ(bytes(kData, 0x10000), before);
  EXPECT_EQ(vflags & kCF, kCF);
  expect_refused("wnKillDSCR1");
}

TEST_F(DescriptorServiceTest, GdtSelectorServices) {
  gdt(0x08, descriptor(0x20000, 0xffff, 0x9b));
  gdt(0x28, descriptor(0x30000, 0xffff, 0x93));
  PutGdtDescriptors(0x08, 1);
  ASSERT_TRUE(emBitSet(emTables.avl_gdt, 1));
  // Freeing 0x000b drops the privilege bits to 0x0008, clears that selector's bit, number 1, and
  // keeps EAX's high half.
  frame().eax = 0xabcd000b;
  call(49);
  EXPECT_EQ(frame().eax, 0xabcd0008u);
  EXPECT_FALSE(emBitSet(emTables.avl_gdt, 1));
  // Service 53 answers the selector with privilege level 2, 0x1230 becoming 0x1232, and takes 12
  // bytes off the stack.
  frame().eax = 0x1230, frame().kernel.esp = 0x100;
  call(53);
  EXPECT_EQ(frame().eax, 0x1232u);
  EXPECT_EQ(frame().kernel.esp, 0x10cu);
  // Windows 95's: three pops, the selector installed, then its level.
  const uint32_t pushed[3] = {0x11, 0x22, 0x33};
  std::memcpy(guestLinear(kStack + 0x200), pushed, 12);
  // Selector 0x28 is GDT entry 5, hence bit 5 below, and comes back as 0x2a with level 2.
  frame().eax = 0x28, frame().kernel.esp = 0x200;
  call(54);
  EXPECT_EQ(frame().ebx, 0x11u);
  EXPECT_EQ(frame().esi, 0x22u);
  EXPECT_EQ(frame().edi, 0x33u);
  EXPECT_EQ(frame().kernel.esp, 0x20cu);
  EXPECT_TRUE(emBitSet(emTables.avl_gdt, 5));
  EXPECT_EQ(frame().eax, 0x2au);
}

TEST_F(DescriptorServiceTest, AllocGdt95WithAnUnreadableStackSkipsThePops) {
  gdt(0x28, descriptor(0x30000, 0xffff, 0x93));
  emSegs[EM_SS] = segment(0x18, 0x93, kStack, 0xffff, true);
  // Only the first of the three doublewords fits under the limit 0xffff, yet EBX keeps 7 and ESP
  // stays: no pop shows unless all succeed. The selector is still answered.
  frame().eax = 0x28, frame().kernel.esp = 0xfffc, frame().ebx = 7;
  call(54);
  EXPECT_EQ(frame().ebx, 7u);
  EXPECT_EQ(frame().kernel.esp, 0xfffcu);
  EXPECT_NE(new_log().find("<end>\nCATCH_FAULT:Exception caught wnAllocGdt95.\n"), std::string::npos);
  EXPECT_EQ(frame().eax, 0x2au);
}

TEST_F(DescriptorServiceTest, DevDetPopwStoresTheLiveFlagsBelowBp) {
  vflags = 0x3246;
  frame().kernel.esp = 0x1fffe, frame().ebp = 0x200;
  call(55);
  EXPECT_EQ(frame().kernel.esp, 0x10000u) << "SP wraps, the high half stays";
  // The flags land four bytes below BP: 0x200 gives 0x1fc.
  EXPECT_EQ(word(kStack + 0x1fc), 0x3246);
  struct Row {
    uint32_t ss_base, bp;
  };
  // BP 2 would put the word below offset 0, and the second base puts it at 0xb10000fc. The store
  // is refused in both, but SP still moves from 0x100 to 0x102.
  for (const Row& r : {Row{kStack, 2}, Row{0xb0ffff00, 0x200}}) {
    emSegs[EM_SS].base = r.ss_base;
    frame().ebp = r.bp, frame().kernel.esp = 0x100;
    const auto before = bytes(kStack, 0x10000);
    call(55);
    EXPECT_EQ(frame().kernel.esp, 0x102u);
    EXPECT_EQ(bytes(kStack, 0x10000), before);
    expect_refused("wnDevDetPopw");
  }
}

}  // namespace
