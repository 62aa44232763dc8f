// The flat copy (with its refused ranges), the debug text of the trace
// build, the port-trapping services and the coprocessor check of LMSW.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "memory/port_trapping.h"
#include "runtime/build_kind.h"
#include "service_fixture.h"
#include "services/coprocessor_check.h"
#include "trace/trace_mask.h"

namespace {

using fixture::segment;

constexpr uint32_t kZF = 0x40;

class GuestTextAndCopyTest : public fixture::Services {
 protected:
  // The bytes run 1, 2, ... 255, 0, 1 and so on. Starting at 1 keeps the first byte different from
  // cleared memory, and a copy shifted by 0x10 compares unequal.
  void pattern(uint32_t linear, uint32_t n) {
    std::vector<uint8_t> p(n);
    std::iota(p.begin(), p.end(), uint8_t(1));
    put(linear, p);
  }
  void copy(uint32_t from, uint32_t to, uint32_t n) {
    frame().esi = from, frame().edi = to, frame().ecx = n;
    call(1);
  }
};

TEST_F(GuestTextAndCopyTest, FlatCopyMovesLikeAMemoryMove) {
  struct Row {
    const char* what;
    uint32_t from, to, n;
    bool paged;
  };
  const Row rows[] = {
      {"apart", 0x40000, 0x50000, 0x300, false},
      {"overlapping upwards", 0x40000, 0x40010, 0x300, false},
      {"overlapping downwards", 0x40010, 0x40000, 0x300, false},
      {"through the page tables", 0x40f00, 0x48f00, 0x300, true},
  };
  for (const Row& r : rows) {
    std::memset(guestLinear(0x40000), 0, 0x20000);
    pattern(r.from, r.n);
    // Taken before the call, because an overlapping copy overwrites part of its own source. In the
    // upwards row a plain ascending byte loop would repeat the first 0x10 bytes through the
    // destination.
    const auto want = bytes(r.from, r.n);
    // The page left out, 0x70000, is in neither range. Both ranges cross a page boundary (0x40f00
    // + 0x300 = 0x41200), so each side needs two translations.
    if (r.paged) paging(0x70000);
    copy(r.from, r.to, r.n);
    emCR0 &= ~EM_CR0_PG;
    EXPECT_EQ(bytes(r.to, r.n), want) << r.what;
  }
}

TEST_F(GuestTextAndCopyTest, FlatCopyRefusesRangesOutsideGuestMemory) {
  struct Row {
    const char* what;
    uint32_t from, to, n, unmapped;
  };
  // The first two ranges run 0x100 bytes past 0xb1000000, where guest memory ends. 0xffffff00 +
  // 0x200 wraps to 0x100 in 32 bits, so a test of the truncated end alone would accept it. In the
  // last two rows the first 0x100 bytes lie on a mapped page and only the rest do not.
  const Row rows[] = {
      {"source past the memory image", 0xb0ffff00, 0x40000, 0x200, 0},
      {"destination past it", 0x40000, 0xb0ffff00, 0x200, 0},
      {"destination wrapping", 0x40000, 0xffffff00, 0x200, 0},
      {"a count of 4 GB", 0x40000, 0x50000, 0xffffffff, 0},
      {"an unmapped destination page", 0x40000, 0x50f00, 0x200, 0x51000},
      {"an unmapped source page", 0x40f00, 0x50000, 0x200, 0x41000},
  };
  for (const Row& r : rows) {
    pattern(0x40000, 0x2000);
    // The snapshot spans the mapped source and destination, so a partial copy would show: the
    // whole range must be checked before the first byte moves.
    const auto before = bytes(0x40000, 0x20000);
    if (r.unmapped) paging(r.unmapped);
    copy(r.from, r.to, r.n);
    emCR0 &= ~EM_CR0_PG;
    EXPECT_EQ(bytes(0x40000, 0x20000), before) << r.what;
    EXPECT_NE(new_log().find("wnMovFlat: guest range"), std::string::npos) << r.what;
  }
}

TEST_F(GuestTextAndCopyTest, DebugCharactersMakeLinesPerRegister) {
  const auto al = [this](char c) { frame().eax = 0x1200 | uint8_t(c), call(34); };
  const auto dl = [this](char c) { frame().edx = 0x3400 | uint8_t(c), call(35); };
  al('h'), dl('x'), al('i'), al('\r'), dl('\r');
  // Each character is logged at once and also gathered per register; a carriage return then logs
  // that register's line without the return. The first four calls give "hxi\r", then comes the AL
  // line "hi", then the second return and the DL line "x".
  std::string want = kTraceBuild ? "hxi\rhi\rx" : "";
  EXPECT_EQ(new_log(), want);
  // A line that fills the buffer without a carriage return is logged as it stands.
  const size_t before = new_log().size();
  for (int i = 0; i < 300; ++i) al(char('a' + i % 26));
  al('\r');
  if (kTraceBuild) {
    std::string chars;
    for (int i = 0; i < 300; ++i) chars += char('a' + i % 26);
    // A line is flushed at 255 characters, so those appear singly and then as a line. The
    // remaining 45 follow singly, then the return, then the same 45 as a line.
    want = chars.substr(0, 255) + chars.substr(0, 255) + chars.substr(255) + "\r" + chars.substr(255);
  }
  EXPECT_EQ(new_log().substr(before), want);
}

TEST_F(GuestTextAndCopyTest, DebugStringsAtTheirSegments) {
  // The limit of 0x1ffff lets ESI reach past 64 KB. With ESI = 0x10020 the SI services read at
  // 0x20 and the ESI service at 0x10020, so the two strings tell them apart.
  emSegs[EM_DS] = segment(0x10, 0x93, fixture::kDataBase, 0x1ffff, false);
  std::memcpy(guestLinear(fixture::kDataBase + 0x20), "es-si", 6);
  std::memcpy(guestLinear(fixture::kDataBase + 0x10020), "ds-esi", 7);
  std::memcpy(guestLinear(fixture::kDataBase + 0x30), std::string(140, 'z').c_str(), 141);
  frame().esi = 0x10020;
  call(36);
  call(37);
  call(38);
  frame().esi = 0x30;
  call(38);
  // Up to the end of the segment: what was read, then the line.
  std::memcpy(guestLinear(fixture::kDataBase + 0x1fffc), "tail", 4);
  // The four bytes end exactly at the limit without a terminator, so the next read, at 0x20000,
  // faults.
  frame().esi = 0x1fffc;
  call(37);
  const std::string log = new_log();
  if (!kTraceBuild) {
    EXPECT_EQ(log, "");
    return;
  }
  fixture::expect_in_order(log, std::vector<std::string>{
      "wnDisplayStrESSI called. -es-si-\n", "wnDisplayStrDSESI called. -ds-esi-\n",
      "wnDisplayStrDSSI called. -es-si-\n", "wnDisplayStrDSSI called. -" + std::string(127, 'z') + "-\n",
      "<end>\nCATCH_FAULT:Exception caught Reading String.\n", "wnDisplayStrDSESI called. -tail-\n"});
}

TEST_F(GuestTextAndCopyTest, PortTrappingServicesChangeTheVideoMask) {
  emPortTrapping = PortTrappingState{true, true, 0};
  emTraceMask = EM_TRACE_VERBOSE;
  struct Row {
    uint32_t service, port;
    uint8_t mask;
    const char* line;
  };
  const Row rows[] = {
      {28, 0x3c0, 0x01, "wnEnableGlobalTrapping called, port = 3c0\n"},
      {30, 0x3df, 0x03, "wnEnableLocalTrapping called, port = 3df\n"},
      {29, 0x3c0, 0x02, "wnDisableGlobalTrapping called, port = 3c0\n"},
      {31, 0x103df, 0x00, "wnDisableLocalTrapping called, port = 103df\n"},  // the port is DX
  };
  // The mask carries over between rows: 28 sets bit 0, 30 sets bit 1, 29 clears bit 0 and 31
  // clears bit 1.
  for (const Row& r : rows) {
    frame().edx = r.port;
    call(r.service);
    EXPECT_EQ(emPortTrapping.video_mask, r.mask) << r.service;
    EXPECT_EQ(new_log().find(r.line) != std::string::npos, kTraceBuild) << r.line;
  }
}

TEST_F(GuestTextAndCopyTest, CoprocessorCheckClaimsOnlyWindowsProbes) {
  struct Row {
    const char* what;
    uint32_t end, at;
    std::vector<uint8_t> code;
    uint8_t equipment;
    int answer;
    uint32_t eip, zf;
    const char* line;
  };
  // A claim (answer 0) needs both the place and the bytes. Bit 1 of the equipment byte reports a
  // coprocessor: without it the guest resumes 3 bytes on, at 0x16 + 3 = 0x19, with ZF clear; with
  // it EIP stays and ZF is set. The W32s row gets ZF set although its equipment byte is 0.
  const Row rows[] = {
      {"no coprocessor", 0x16, 5, {0x0f, 0x01, 0xe0, 0x8a}, 0x00, 0, 0x19, 0, "VmcpdInitCheck: Coproc NOT Present\n"},
      {"a coprocessor", 0x16, 5, {0x0f, 0x01, 0xe0, 0x8a}, 0x02, 0, 0x16, kZF, "VmcpdInitCheck: Coproc Present\n"},
      {"W32s", 0x0e, 2, {0x0f, 0x01, 0xe0, 0xa8}, 0x00, 0, 0x0e, kZF, "VmcpdInitCheck: W32S Real Mode Init\n"},
      {"other bytes", 0x16, 5, {0x0f, 0x01, 0xe0, 0xa8}, 0x00, -1, 0x16, kZF, nullptr},
      {"another place", 0x17, 5, {0x0f, 0x01, 0xe0, 0x8a}, 0x00, -1, 0x17, kZF, nullptr},
  };
  for (const Row& r : rows) {
    std::memset(guestLinear(fixture::kCodeBase), 0, 0x20);
    put(fixture::kCodeBase + r.at, r.code);
    *guestLinear(0x410) = r.equipment;
    // CR0 bit 2 (EM) and ZF start set and DL starts at 0, so whatever a claim changes is visible
    // and a declined probe must leave all three alone.
    emCR0 = EM_CR0_PE | EM_CR0_ET | 0x4;
    vflags = 2 | kZF;
    frame().edx = 0x1234ff00;
    frame().kernel.eip = r.end;
    DecodedInstruction insn{};
    insn.cs = emSegs[EM_CS];
    insn.eip = r.end;
    const size_t before = new_log().size();
    EXPECT_EQ(VmcpdInitCheck(&insn), r.answer) << r.what;
    EXPECT_EQ(frame().kernel.eip, r.eip) << r.what;
    EXPECT_EQ(vflags & kZF, r.zf) << r.what;
    EXPECT_EQ(emCR0 & 0x4, r.answer == 0 ? 0u : 0x4u) << r.what;
    EXPECT_EQ(frame().edx, r.answer == 0 ? 0x1234ff04u : 0x1234ff00u) << r.what;
    const std::string log = new_log().substr(before);
    EXPECT_EQ(log, r.line && kTraceBuild ? r.line : "") << r.what;
  }
}

}  // namespace
