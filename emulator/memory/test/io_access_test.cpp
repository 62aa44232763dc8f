// Port I/O through the guest TSS's bitmap, the trace lines, and the kernel's
// port trapping with the video mask.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptors/test/descriptor_fixture.h"
#include "exceptions/exception_state.h"
#include "host/host_layer.h"
#include "memory/io_access.h"
#include "memory/port_names.h"
#include "memory/port_trapping.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::raised_by;
constexpr int kOk = fixture::kNoException, kGP = 13;
// The bitmap starts right behind the 0x68 bytes of a 32-bit TSS.
constexpr uint32_t kTss = 0x30000, kBitmap = 0x68;

// Starts each test at level 3 with IOPL 0, where the bitmap decides, and with a zeroed bitmap,
// which allows the ports it covers until deny sets a bit.
class IoTest : public fixture::Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    std::memset(guestLinear(kTss), 0, 0x2000);
    uint16_t offset = kBitmap;
    // The word at offset 102 of a 32-bit TSS holds the offset of its I/O bitmap.
    std::memcpy(guestLinear(kTss + 102), &offset, 2);
    // The limit is 0x68 + 0x400 = 0x468. The check reads two bitmap bytes, so port 0x1ff8 uses
    // 0x467 and 0x468 and still fits, while port 0x2000 would need 0x469.
    emTR = tr_image{11, {}, kTss, kBitmap + 0x2000 / 8};  // bytes for ports 0-0x1fff, then the limit
    emCPL = 3;
    vflags = 0x2;  // IOPL 0
  }
  // One bit stands for one port: 0x61 is bit 1 of bitmap byte 0x0c.
  void deny(uint16_t port) { *guestLinear(kTss + kBitmap + port / 8) |= uint8_t(1u << (port & 7)); }
  int io(uint16_t port, uint32_t length, bool out) {
    uint32_t v = 0x1234;
    return raised_by([&] { emAccessIO(port, length, out, &v); });
  }
};

TEST_F(IoTest, TheBitmapDecides) {
  deny(0x61);
  // Denies port 0x3f9. A word at 0x3f7 ends on 0x3f8 and passes; a word at 0x3f8 covers 0x3f9 and
  // is refused.
  deny(0x3f8 + 1);
  const struct {
    const char* what;
    uint16_t port;
    uint32_t length;
    int result;
  } rows[] = {
      {"a clear bit", 0x60, 1, kOk},
      {"a set bit", 0x61, 1, kGP},
      {"a word over a set bit", 0x60, 2, kGP},
      {"a word straddling two bitmap bytes", 0x3f7, 2, kOk},
      {"a word straddling into a set bit", 0x3f8, 2, kGP},
      {"the last byte pair within the limit", 0x1ff8, 1, kOk},
      {"the byte pair beyond the limit", 0x2000, 1, kGP},
  };
  for (const auto& r : rows) EXPECT_EQ(io(r.port, r.length, false), r.result) << r.what;
  // The four rows that expect kGP each count as one refusal.
  EXPECT_EQ(emRefusalCount, 4u);
}

TEST_F(IoTest, WhoNeedsTheBitmap) {
  // The port stays denied throughout, so an access that succeeds shows that the bitmap was not
  // consulted.
  deny(0x61);
  emCPL = 0;
  EXPECT_EQ(io(0x61, 1, true), kOk) << "IOPL not below the level";
  emCPL = 3;
  vflags = 0x2 | 0x3000;
  EXPECT_EQ(io(0x61, 1, true), kOk) << "IOPL 3";
  v86_task();
  // IOPL is 3 here as well, so the refusal cannot be put down to IOPL.
  vflags |= 0x3000;
  EXPECT_EQ(io(0x61, 1, true), kGP) << "a virtual-8086 task always";
  emTR.type = 3;
  // Port 0x60 has a clear bit, so the type of the TSS alone causes this refusal.
  EXPECT_EQ(io(0x60, 1, true), kGP) << "a 16-bit TSS has no bitmap";
  real_mode();
  EXPECT_EQ(io(0x61, 1, true), kOk) << "real mode: no checks";
}

TEST_F(IoTest, AccessesByLengthAndTheirTraceLines) {
  emCPL = 0;
  emTraceMask = 0x100;
  uint8_t b[4] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(raised_by([&] { emAccessIO(0x3f8, 4, true, b); }), kOk);
  ASSERT_EQ(raised_by([&] { emAccessIO(0x3c0, 3, true, b); }), kOk);
  // Four bytes reach the host as two words, low word first, and three bytes as single ones. The
  // buffer is little-endian, so 0x11 and 0x22 form 0x2211.
  const std::vector<script::PortAccess> want = {{true, 2, 0x3f8, 0x2211}, {true, 2, 0x3fa, 0x4433},
                                                {true, 1, 0x3c0, 0x11},   {true, 1, 0x3c1, 0x22},
                                                {true, 1, 0x3c2, 0x33}};
  EXPECT_EQ(script::host().ports, want);
  script::host().port_answers[0x64] = {0x1c};
  ASSERT_EQ(raised_by([&] { emAccessIO(0x64, 1, false, b); }), kOk);
  EXPECT_EQ(b[0], 0x1c);
  const std::string log = log_text();
  // Without tracing the log must stay empty, and the checks of its lines below do not apply.
  if (!kTraceBuild) {
    EXPECT_EQ(log, "");
    return;
  }
  fixture::expect_in_order(log, std::vector<std::string>{"IO OUTx: 3f8, 44332211  COM Data     (@ 0008!00000000 )\n",
                                                         "IO OUTx: 3c0, 332211  VGA  (@ 0008!00000000 )\n",
                                                         "IO INB:   64=>1c    KBD Status   (@ 0008!00000000 )\n"});
  emCPL = 3;
  deny(0x61);
  io(0x61, 1, true);
  // The logged 34 is the low byte of the 0x1234 that io() passes, cut to the access length of 1.
  EXPECT_NE(log_text().find("emAccessIO=> GP Trap: OUT: 61,34\n"), std::string::npos);
}

TEST_F(IoTest, PortNames) {
  // Naming depends on earlier writes to the line control register, so the test starts from a known
  // state.
  emPortNamesReset();
  const struct {
    uint16_t port;
    bool out;
    uint32_t value;
    const char* device;
    const char* reg;
  } rows[] = {
      {0x21, false, 0, "PIC", "MstrIMR "},   {0xa0, true, 0, "PIC", "SlveISRR"},
      {0x64, false, 0, "KBD", "Status  "},   {0x64, true, 0, "KBD", "Command "},
      {0x3f8, true, 0, "COM", "Data    "},   {0x3fb, true, 0x83, "COM", "LineCtl "},
      {0x3f8, true, 0, "COM", "DivLow  "},   {0x3f9, false, 0, "COM", "DivHigh "},
      {0x2f8, false, 0, "COM", "Data    "},  // the other port's latch is its own
      {0x3fb, true, 0x03, "COM", "LineCtl "}, {0x3f8, false, 0, "COM", "Data    "},
      {0x3fa, false, 0, "COM", "IntIdent"},  {0x3fa, true, 0, "COM", "FifoCtl "},
      {0x3d4, true, 0, "VGA", ""},           {0x503, false, 0, "VwDisp", "Resolution"},
      {0x602, true, 0, "VxlTP", "Reserve "}, {0x606, false, 0, "VxlTP", "PeekData"},
      {0x80, true, 0, "", ""},
  };
  // The order of the rows matters. Writing 0x83 to 0x3fb sets bit 7, the divisor latch bit, so
  // 0x3f8 and 0x3f9 are named as divisor registers until 0x03 clears it. Port 0x3fa is named by
  // direction instead.
  for (const auto& r : rows) {
    const PortName n = emPortName(r.port, r.out, r.value);
    EXPECT_STREQ(n.device, r.device) << std::hex << r.port;
    EXPECT_STREQ(n.reg, r.reg) << std::hex << r.port;
  }
}

TEST_F(IoTest, PortTrappingFollowsTheVideoMask) {
  emTraceMask = 0x200;
  EmPortTrapping(0x3c0, true, true);
  EXPECT_TRUE(requests.empty()) << "no bitmap yet";
  emLoadTssIOBitmap(false);
  ASSERT_EQ(requests_of(SET_VIOBMAP).size(), 1u);
  EXPECT_EQ(requests[0].a1, kTss + kBitmap);
  // The request carries the linear addresses of the bitmap's first byte, 0x30068, and of the last
  // byte of the TSS, 0x30468.
  EXPECT_EQ(requests[0].a2, kTss + emTR.limit);
  requests.clear();
  const struct {
    const char* what;
    uint16_t port;
    bool enable;
    int requests;     // SET_VIOBMAP sent
    uint32_t trap_all;  // its third word
    uint8_t mask;
  } rows[] = {
      {"one video port: trap everything", 0x3c0, true, 1, 1, 0x01},
      {"more of them: already trapping all", 0x3df, true, 0, 0, 0x03},
      {"a port inside the VGA range: ignored", 0x3c5, true, 0, 0, 0x03},
      {"a non-video port while trapping all", 0x60, true, 0, 0, 0x03},
      {"all five: the bitmap again", 0x3b4, true, 0, 0, 0x07},
      {"", 0x3b5, true, 0, 0, 0x0f},
      {"", 0x3ba, true, 1, 0, 0x1f},
      {"one off: partial again", 0x3ba, false, 1, 1, 0x0f},
      {"", 0x3b5, false, 0, 0, 0x07},
      {"", 0x3b4, false, 0, 0, 0x03},
      {"", 0x3df, false, 0, 0, 0x01},
      {"none: the bitmap again", 0x3c0, false, 1, 0, 0x00},
      {"a non-video port: the bitmap again", 0x60, true, 1, 0, 0x00},
  };
  // Each row builds on the mask left by the one before. Ports 0x3c0, 0x3df, 0x3b4, 0x3b5 and 0x3ba
  // own bits 0 to 4. A partly filled mask traps everything, an empty or full one uses the bitmap,
  // and a video port sends a request only when that choice flips: 0x0f to 0x1f sends 0, and back
  // to 0x0f sends 1.
  for (const auto& r : rows) {
    requests.clear();
    EmPortTrapping(r.port, r.enable, false);
    ASSERT_EQ(int(requests.size()), r.requests) << r.what << " " << std::hex << r.port;
    if (r.requests) { EXPECT_EQ(requests[0].command, SET_VIOBMAP); }
    // The request is looked at only in rows that expect one, since the vector is empty otherwise.
    if (r.requests) { EXPECT_EQ(requests[0].a3, r.trap_all) << r.what; }
    EXPECT_EQ(emPortTrapping.video_mask, r.mask) << r.what;
  }
  emUnLoadTssIOBitmap();
  EXPECT_FALSE(emPortTrapping.bitmap_set);
  EXPECT_EQ(emPortTrapping.video_mask, 0);
  requests.clear();
  // A second unload finds no bitmap set and must send nothing.
  emUnLoadTssIOBitmap();
  EXPECT_TRUE(requests.empty());
  if (kTraceBuild) { EXPECT_NE(log_text().find("EmPortTrapping: Enable/Local: Video: Not all masked\nEmPortTrapping: Video: starting to TrapAllIOs\n"), std::string::npos); }
}

}  // namespace
