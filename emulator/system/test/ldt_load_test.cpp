// LLDT at the three host LDT access levels: the reserved entries, the host's
// own entries stashed into the guest's LDT, the alias at entry 14, the
// relocation request, the null loads and the refusals; and leaving
// protected mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "host/host_layer.h"
#include "memory/port_trapping.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "system/ldt_load.h"

namespace {

using fixture::descriptor;
using fixture::kNoException;
constexpr uint16_t kLdtSelector = 0x40, kSmallLdt = 0x48, kAbsentLdt = 0x50, kDataSelector = 0x58;
constexpr uint32_t kNewLdtBase = 0x14000, kSmallLdtBase = 0x16000;
// The same bytes as kReservedTemplate in ldt_load.cpp; the two must change together.
const uint64_t kTemplate = descriptor(0, 0xffff, 0xb3);
const uint64_t kHostEntry3 = descriptor(0, 0xbffff, 0xfa, 0xc0);  // the host's flat code at index 3
const uint64_t kHostAlias = descriptor(0xb9000000, 0xffff, 0xb2);  // the host LDT alias at index 14

class LldtTest : public fixture::Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    // emLldt is a global that outlives a test, so a stale reserved_base or host entry copy would
    // hide a missing fill.
    emLldt = LldtState{};
    emPortTrapping = PortTrappingState{};
    gdt(kLdtSelector, descriptor(kNewLdtBase, 0xfff, 0x82));
    gdt(kSmallLdt, descriptor(kSmallLdtBase, 0x3f, 0x82));
    // Differs from kLdtSelector in the present bit alone, so it passes the type check and fails
    // the next one.
    gdt(kAbsentLdt, descriptor(kNewLdtBase, 0xfff, 0x02));
    gdt(kDataSelector, descriptor(kNewLdtBase, 0xfff, 0x92));
    // Zeroed host entries do not unpack, which leaves the template in their guest slots; 3 and 14
    // are the exceptions.
    script::host().ldt.fill(0);
    script::host().ldt[3] = kHostEntry3;
    script::host().ldt[14] = kHostAlias;
  }
  int lldt(const std::vector<uint8_t>& bytes, uint16_t selector) {
    *emGeneralRegister(0) = selector;
    // The memory forms with EBX 0 read their selector from here, so they load null whatever AX
    // holds.
    std::memset(guestLinear(fixture::kDataBase), 0, 0x10);
    put(emSegs[EM_CS].base, bytes);
    EXPECT_EQ(decode(0, &insn), kNoException);
    return fixture::raised_by([this] { emLLDT(&insn); });
  }
  int lldt(uint16_t selector) { return lldt({0x0f, 0x00, 0xd0}, selector); }  // LLDT AX
  uint64_t entry(uint32_t base, uint32_t index) { return guest_entry(base + index * 8); }
  DecodedInstruction insn;
};

// Runs the same load at levels 0, 1 and 2 and compares the 18 reserved entries, the relocation
// request and the log.
TEST_F(LldtTest, LoadsByAccessLevel) {
  struct Case {
    uint32_t level;
    uint64_t entry3, entry14;
    bool relocated;
  };
  const Case cases[] = {
      {0, kTemplate, kTemplate, false},
      {1, kHostEntry3, descriptor(kNewLdtBase, 0xfff, 0xb2), false},
      {2, kHostEntry3, descriptor(kNewLdtBase, 0xfff, 0xb2), true},
  };
  for (const Case& c : cases) {
    start(c.level);
    // Also forgets the host entries, so that the log line about reading them must appear again at
    // levels 1 and 2.
    emLldt = LldtState{};
    // A pattern that is neither zero nor a descriptor used here, so an entry left alone can be
    // told from one written.
    std::memset(guestLinear(kNewLdtBase), 0xcc, 0x1000);
    ASSERT_EQ(lldt(kLdtSelector), kNoException) << c.level;
    EXPECT_EQ(emLDTR.selector, kLdtSelector) << c.level;
    EXPECT_EQ(emLDTR.base, kNewLdtBase) << c.level;
    EXPECT_EQ(emLDTR.highest, 0xfffu) << c.level;
    for (uint32_t i = 0; i < 18; ++i) {
      // Entry 14 first receives the host's alias and then the guest's base and limit, with the
      // access byte 0xb2 kept from the host.
      const uint64_t expected = i == 3 ? c.entry3 : i == 14 ? c.entry14 : kTemplate;
      EXPECT_EQ(entry(kNewLdtBase, i), expected) << "level " << c.level << " entry " << i;
    }
    // Index 18 is the first one past the reserved range, at byte offset 0x90.
    EXPECT_EQ(entry(kNewLdtBase, 18), 0xccccccccccccccccull) << "the guest's own entries untouched";
    const auto relocations = requests_of(SET_UNIX_LDT_DSCR);
    ASSERT_EQ(relocations.size(), c.relocated ? 1u : 0u) << c.level;
    if (c.relocated) {
      EXPECT_EQ(relocations[0].a1, kNewLdtBase);
      EXPECT_EQ(relocations[0].a2, 0xfffu);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("emLLDT: changing the LDT or its size: Base = 14000, lim = fff\n"), std::string::npos);
    EXPECT_NE(log.find("emLLDT: Initializing EMU_RSVD descriptors\n"), std::string::npos);
    EXPECT_EQ(log.find("emLLDT: Reading Unix LDT dscr") != std::string::npos, c.level > 0) << c.level;
  }
}

TEST_F(LldtTest, TheReservedEntriesAreSetUpOncePerLdtBase) {
  ASSERT_EQ(lldt(kLdtSelector), kNoException);
  // Wiping the entries by hand makes a second fill at the same base visible.
  std::memset(guestLinear(kNewLdtBase), 0, 18 * 8);
  ASSERT_EQ(lldt(kLdtSelector), kNoException);
  EXPECT_EQ(entry(kNewLdtBase, 0), 0u) << "same base: not filled again";
  EXPECT_EQ(entry(kNewLdtBase, 14), descriptor(kNewLdtBase, 0xfff, 0xb2)) << "the alias is put each time";
  // Clears reserved_set_up, the one condition that makes the load below fill an unchanged base.
  emLeavePM();
  ASSERT_EQ(lldt(kLdtSelector), kNoException);
  EXPECT_EQ(entry(kNewLdtBase, 0), kTemplate) << "filled again after leaving protected mode";
}

// A limit of 0x3f holds 64 / 8 = 8 entries. Entries 8 to 17 are dropped, the alias at 14 among
// them, and the memory after the LDT must keep its pattern.
TEST_F(LldtTest, ASmallLdtGetsOnlyTheEntriesWithinItsLimit) {
  std::memset(guestLinear(kSmallLdtBase), 0xcc, 0x100);
  ASSERT_EQ(lldt(kSmallLdt), kNoException);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(entry(kSmallLdtBase, i), i == 3 ? kHostEntry3 : kTemplate) << i;
  for (uint32_t i = 8; i < 18; ++i) EXPECT_EQ(entry(kSmallLdtBase, i), 0xccccccccccccccccull) << i;
}

// LDTR is cleared in each case; the instruction's length and third byte decide whether the host is
// told.
TEST_F(LldtTest, NullLoads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool relocated;
  };
  const Case cases[] = {
      {"7 bytes, third 0x93", {0x0f, 0x00, 0x93, 0x00, 0x00, 0x00, 0x00}, false},  // LLDT [EBX+0]
      {"4 bytes, third 0x53", {0x0f, 0x00, 0x53, 0x00}, false},                    // LLDT [EBX+0]
      {"any other", {0x0f, 0x00, 0xd0}, true},                                     // LLDT AX
  };
  for (const Case& c : cases) {
    start(2);
    *emGeneralRegister(3) = 0;
    // Starts from a present LDT, so that the cleared LDTR is seen to come from the instruction.
    emLDTR = fixture::segment(kLdtSelector, 0x82, kNewLdtBase, 0xfff, false);
    ASSERT_EQ(lldt(c.bytes, 0), kNoException) << c.what;
    EXPECT_FALSE(emPresent(emLDTR)) << c.what;
    EXPECT_EQ(emLDTR.selector, 0u) << c.what;
    const auto relocations = requests_of(SET_UNIX_LDT_DSCR);
    ASSERT_EQ(relocations.size(), c.relocated ? 1u : 0u) << c.what;
    if (c.relocated) {
      EXPECT_EQ(relocations[0].a1, 0u) << c.what;
    }
  }
}

// The error code is the selector without its RPL bits, for vector 11 as for 13.
TEST_F(LldtTest, Refusals) {
  struct Case {
    const char* what;
    uint16_t selector;
    int vector;
  };
  // 0x44 is refused by its table bit before a descriptor is read, and 0x800 lies past the GDT's
  // limit. The data segment fails on type, the absent LDT on its present bit.
  const Case cases[] = {
      {"TI set", 0x44, 13},
      {"not an LDT", kDataSelector, 13},
      {"not present", kAbsentLdt, 11},
      {"beyond the GDT", 0x800, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lldt(c.selector), c.vector) << c.what;
    EXPECT_EQ(emRaisedError, c.selector & 0xfffcu) << c.what;
  }
  // A valid selector is used, so the level guard is the sole cause of the fault.
  emCPL = 3;
  EXPECT_EQ(lldt(kLdtSelector), 13) << "level 3";
  emCPL = 0;
  // Level 0 was restored just before, leaving the mode guard to raise invalid opcode.
  real_mode();
  EXPECT_EQ(lldt(kLdtSelector), 6) << "real mode";
}

TEST_F(LldtTest, LeavingProtectedModeUnloadsTheBitmapAndGivesTheHostItsLdt) {
  start(2);
  // Without this flag emLeavePM skips the unload and sends a single request.
  emPortTrapping.bitmap_set = true;
  emLeavePM();
  // The order is checked too: the bitmap goes first, then the LDT.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, uint32_t(SET_VIOBMAP));
  EXPECT_EQ(requests[0].a1, 0xffffffffu) << "unloaded";
  EXPECT_EQ(requests[1].command, uint32_t(SET_UNIX_LDT_DSCR));
  EXPECT_EQ(requests[1].a1, 0xffffffffu) << "the host's own LDT";
  EXPECT_FALSE(emPortTrapping.bitmap_set);
}

}  // namespace
