// Port instructions: registers, guest memory and the outcome, instruction by instruction.
#include <cstring>

#include "test/device_fixture.h"
#include <hk/nxe.h>

namespace {

// Guest memory in static data, below the guest limit; segment 0x1000 starts at g_mem + 0x10000.
u8 g_mem[0x20010];
constexpr u32 kSeg = 0x1000;
// Host address of an offset in segment kSeg. g_mem has 16 bytes to spare beyond offset 0xffff.
u8* at(u32 index) { return g_mem + 0x10000 + index; }

// Inputs count up from 0x10, so each element read has its own value and its place in memory shows
// the order.
struct Recorder {
  std::vector<u32> out;
  u32 next_in = 0x10;
  bool fail = false;
};
Recorder g_rec;

int record(devrequest* r, void*) {
  // Answered before dv_ioaddr is used, and with success even while fail is set.
  if (r->dv_cmd == DV_EXIT) return VPI_SUCCESS;
  if (g_rec.fail) return VPI_FAIL;
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  // Starting from 0 lets elements of 1 or 2 bytes be compared as plain numbers.
  u32 v = 0;
  if (r->dv_cmd == DV_OUT) {
    std::memcpy(&v, data, r->dv_size);
    g_rec.out.push_back(v);
  } else {
    v = g_rec.next_in++;
    std::memcpy(data, &v, r->dv_size);
  }
  return VPI_SUCCESS;
}

// Puts one port instruction at CS:IP, has the monitor carry it out and looks at the registers,
// g_mem and the device's record. The recording device sits on port 0x300 only, so another port in
// DX shows what happens without it. r and g_rec carry over between the run() calls of a test, so
// expected values build on the earlier calls.
class PortIoTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::memset(g_mem, 0, sizeof g_mem);
    g_rec = Recorder{};
    _V_dos_base = u32(reinterpret_cast<uintptr_t>(g_mem));
    ASSERT_NE(_V_attach_range(p, record, &g_rec, 0x300, 0x300), nullptr);
    r = nxe_regs{};
    r.cs = r.v86_ds = r.v86_es = kSeg;
    r.eip = 0x100;
    r.edx = 0x300;
  }
  void TearDown() override {
    _V_dos_base = 0;
    DeviceTest::TearDown();
  }
  // The instruction at CS:IP with the given prefixes (REP takes CX as its count).
  int run(std::initializer_list<u8> code, std::initializer_list<u8> prefixes = {}) {
    // Only the instruction is stored, not its prefixes; those are passed in px. EIP therefore
    // advances by the instruction alone, from 0x100 to 0x101 for rep insb.
    std::memcpy(at(r.eip), code.begin(), code.size());
    io_prefixes px{};
    for (u8 b : prefixes) px.bytes[px.count++] = b;
    for (u8 b : prefixes)
      if (b == 0xf3 || b == 0xf2) px.repcount = r.ecx & 0xffff;
    return _V_iomon(IOMON_DEVICES, *code.begin(), _V_dos_base + kSeg * 16 + r.eip, &r, &px);
  }
  nxe_regs r;
};

TEST_F(PortIoTest, InAndOut) {
  // Only AL is replaced: 0x12345600 becomes 0x123456b8, with the interrupt mask 0xb8 read from
  // port 0x21.
  r.eax = 0x12345600;
  EXPECT_EQ(run({0xe4, 0x21}), 1);  // in al, 0x21
  EXPECT_EQ(r.eax, 0x123456b8u);
  EXPECT_EQ(r.eip, 0x102u);
  r.eax = 0x5a;
  EXPECT_EQ(run({0xee}), 1);  // out dx, al
  EXPECT_EQ(g_rec.out, std::vector<u32>{0x5a});
  EXPECT_EQ(r.eip, 0x103u);
  // Nobody answers on 0x2f0, so the element reads as all ones in its own width and the rest of EAX
  // stays.
  r.edx = 0x2f0;
  r.eax = 0;
  EXPECT_EQ(run({0xed}), 1);  // in ax, dx from nobody
  EXPECT_EQ(r.eax, 0xffffu);
  EXPECT_EQ(run({0xed}, {0x66}), 1);  // in eax, dx
  EXPECT_EQ(r.eax, 0xffffffffu);
  r.eip = 0xffff;
  r.edx = 0x300;
  EXPECT_EQ(run({0xec}), 1);
  EXPECT_EQ(r.eip, 0u) << "IP wraps at 64 KB";
  EXPECT_EQ(_V_iomon(4, 0xec, 0, &r, nullptr), 0) << "other modes";
}

TEST_F(PortIoTest, StringCountsAndRep) {
  // A repeat count of 0 moves nothing, yet the instruction is complete and EIP goes past it.
  r.ecx = 0;
  r.edi = 0x10;
  EXPECT_EQ(run({0x6c}, {0xf3}), 1);  // rep insb, CX 0
  EXPECT_EQ(r.edi, 0x10u);
  EXPECT_EQ(r.ecx, 0u);
  EXPECT_EQ(r.eip, 0x101u);
  // Without the prefix CX is neither used nor changed. The five elements left go to 0x11 to 0x15,
  // so each byte equals its own offset.
  r.ecx = 5;
  EXPECT_EQ(run({0x6c}), 1);  // insb without rep
  EXPECT_EQ(*at(0x10), 0x10);
  EXPECT_EQ(r.edi, 0x11u);
  EXPECT_EQ(r.ecx, 5u);
  EXPECT_EQ(run({0x6c}, {0xf3}), 1);
  EXPECT_EQ(r.edi, 0x16u);
  EXPECT_EQ(r.ecx, 0u);
  EXPECT_EQ(*at(0x15), 0x15);
}

TEST_F(PortIoTest, OutswWrapsAtTheSegmentEnd) {
  *at(0xfffe) = 0x11, *at(0xffff) = 0x22;
  *at(0x0) = 0x33, *at(0x1) = 0x44, *at(0x2) = 0x55, *at(0x3) = 0x66;
  // The words lie at 0xfffe, 0 and 2. SI wraps between two elements, so no word is split and the
  // transfer goes through.
  r.esi = 0xfffe;
  r.ecx = 3;
  EXPECT_EQ(run({0x6f}, {0xf3}), 1);  // rep outsw
  EXPECT_EQ(g_rec.out, (std::vector<u32>{0x2211, 0x4433, 0x6655}));
  EXPECT_EQ(r.esi, 4u);
  EXPECT_EQ(r.ecx, 0u);
}

TEST_F(PortIoTest, AnElementAcrossTheSegmentEndIsAWrapFailure) {
  // The first word would need the bytes at 0xffff and 0. The whole instruction is refused before
  // the device is asked, and DI and CX stay.
  r.edi = 0xffff;
  r.ecx = 2;
  EXPECT_EQ(run({0x6d}, {0xf3}), 0);  // rep insw
  EXPECT_EQ(fake::log_count("Vexal _V_iomon wrap failure.\n"), 1);
  EXPECT_EQ(fake::log_count("  cs:ip = 1000:100, port=300\n"), 1);
  EXPECT_EQ(r.edi, 0xffffu);
  EXPECT_EQ(r.ecx, 2u);
  EXPECT_EQ(g_rec.next_in, 0x10u) << "no data moved";
}

TEST_F(PortIoTest, SegmentPrefixesAndDirection) {
  r.v86_es = 0x1100;  // 0x1000 bytes further
  *at(0x1000 + 0x20) = 0x77;
  r.esi = 0x20;
  EXPECT_EQ(run({0x6e}, {0x3e, 0x26}), 1);  // es: outsb, the last prefix wins
  EXPECT_EQ(g_rec.out, std::vector<u32>{0x77});
  g_rec.out.clear();
  *at(0) = 1, *at(1) = 2, *at(2) = 3;
  // With the direction flag 0x400 SI goes 2, 1, 0 and then wraps to 0xffff within 16 bits.
  r.esi = 2;
  r.ecx = 3;
  r.eflags = 0x400;
  EXPECT_EQ(run({0x6e}, {0xf3}), 1);  // std; rep outsb
  EXPECT_EQ(g_rec.out, (std::vector<u32>{3, 2, 1}));
  EXPECT_EQ(r.esi, 0xffffu);
}

TEST_F(PortIoTest, RepInsbOnPortZeroTakesTheDefault) {
  r.edx = 0;
  r.edi = 0x40;
  r.ecx = 4;
  EXPECT_EQ(run({0x6c}, {0xf3}), 1);
  EXPECT_EQ(*at(0x40), 0xff);
  EXPECT_EQ(*at(0x43), 0xff);
  EXPECT_EQ(r.ecx, 0u);
  // A failing device looks like an absent one: the bytes become 0xff and the repeat still runs to
  // its end. DI goes on from 0x44, where the first four bytes stopped.
  g_rec.fail = true;  // a device answering failure
  r.edx = 0x300;
  r.ecx = 2;
  EXPECT_EQ(run({0x6c}, {0xf3}), 1);
  EXPECT_EQ(*at(0x44), 0xff);
  EXPECT_EQ(r.edi, 0x46u);
}

// Protected-mode string I/O: the code and the data at flat addresses.
u8 g_code[4];
u8 g_data[16];
u32 flat(const void* p) { return u32(reinterpret_cast<uintptr_t>(p)); }

TEST_F(PortIoTest, ProtectedModeStrings) {
  // Here the prefixes are in memory, because _V_pmiomon reads the instruction at EIP itself. EIP
  // has to move past them too, by 2 here and by 3 below.
  std::memcpy(g_code, "\xf3\x6c", 2);  // rep insb
  r.eip = flat(g_code);
  r.edi = flat(g_data);
  r.ecx = 4;
  EXPECT_EQ(_V_pmiomon(&r), 1);
  EXPECT_EQ(g_data[3], 0x13);
  EXPECT_EQ(r.edi, flat(g_data) + 4);
  EXPECT_EQ(r.ecx, 0u);
  EXPECT_EQ(r.eip, flat(g_code) + 2);
  // In 32-bit code 0x6f moves 4 bytes, and the 0x66 prefix makes it 2. The words are the bytes
  // 0x10 to 0x13 just read, low byte first.
  std::memcpy(g_code, "\xf3\x66\x6f", 3);  // rep outsw
  r.eip = flat(g_code);
  r.esi = flat(g_data);
  r.ecx = 2;
  EXPECT_EQ(_V_pmiomon(&r), 1);
  EXPECT_EQ(g_rec.out, (std::vector<u32>{0x1110, 0x1312}));
  EXPECT_EQ(r.eip, flat(g_code) + 3);
  struct {
    const char* name;
    const char* code;
    u32 port, eflags, addr, count;
  } refused[] = {
      {"not a string instruction", "\xf3\x6d", 0x300, 0, flat(g_data), 1},
      {"no device", "\xf3\x6c", 0x2f0, 0, flat(g_data), 1},
      {"downwards", "\xf3\x6c", 0x300, 0x400, flat(g_data), 1},
      {"beyond the guest", "\xf3\x6c", 0x300, 0, 0xb0fffffc, 8},
      {"wrapping", "\xf3\x6c", 0x300, 0, 0xfffffff0, 0x20},
  };
  // Each row spoils one thing in a call that would otherwise work. The last two are judged by the
  // whole range: 0xb0fffffc + 8 passes 0xb1000000, and 0xfffffff0 + 0x20 wraps to 0x10. A refusal
  // must leave EIP on the prefix and ECX as it was.
  for (const auto& c : refused) {
    std::memcpy(g_code, c.code, 2);
    r.eip = flat(g_code);
    r.edx = c.port;
    r.eflags = c.eflags;
    r.edi = c.addr;
    r.ecx = c.count;
    EXPECT_EQ(_V_pmiomon(&r), 0) << c.name;
    EXPECT_EQ(r.eip, flat(g_code)) << c.name;
    EXPECT_EQ(r.ecx, c.count) << c.name;
  }
}

}  // namespace
