// Windows services served in the kernel: the instruction forms, each served
// service's unmapping against a recording double, the SGDT replacement, and
// what cannot be read going to the emulator with nothing unmapped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test/trap_fixture.h"
#include "traps/pminv.h"
#include "traps/trap_dispatch.h"

namespace {

// Indexes 4 and 5 with privilege level 3. No test fills those entries of g_gdt, so a base or limit
// for these selectors cannot come from the guest's table.
constexpr u32 kRing3Cs = 0x23, kRing3Ss = 0x2b;
constexpr u32 kUnreadable = 0x400000;  // under the double's page directory, which maps nothing here

// One recorded call. The field a holds the linear address of an unmap, or the id, context or
// machine handle of the other calls, which leave pages and flag at zero.
struct op {
  std::string what;
  u32 a, pages, flag;
  bool operator==(const op& o) const { return what == o.what && a == o.a && pages == o.pages && flag == o.flag; }
};
std::ostream& operator<<(std::ostream& o, const op& x) {
  return o << x.what << std::hex << "(" << x.a << ", " << x.pages << ", " << x.flag << ")";
}

// Calls are appended in the order they are made and compared as whole vectors, so a row fixes the
// order of the unmappings as well as their arguments. The lambdas below capture nothing, so the
// log they fill has to be at namespace scope.
std::vector<op> g_ops;
// Each comma expression records the call and then yields 0 as its result. No mapping is touched,
// so rows can name addresses that the test process does not own.
const pminv_ops kRecording = {
    [](vm86*, u32 linear, int pages, u32 flag) { return g_ops.push_back({"unmap", linear, u32(pages), flag}), 0; },
    [](vm86*, u32 id) { return g_ops.push_back({"flush", id, 0, 0}), 0; },
    [](vm86*, u32 context) { return g_ops.push_back({"context", context, 0, 0}), 0; },
    [](vm86*, u32 vm) { return g_ops.push_back({"vm", vm, 0, 0}), 0; },
    [](vm86*) { g_ops.push_back({"sleep", 0, 0, 0}); },
};

// Flag 2 is expected on the pages that must go in every context, not just the current one; the
// default 0 covers the rest.
op unmap(u32 a, u32 pages, u32 flag = 0) { return {"unmap", a, pages, flag}; }

alignas(16) u8 g_code[16];
alignas(16) u32 g_stack[0x40];  // the guest's stack: ESP at its start
alignas(16) u32 g_vmcb[4];      // a virtual machine's control block
alignas(8) u32 g_gdt[16][2];
// Packed, the base sits at offset 2 and the image is the six bytes that SGDT stores. With normal
// alignment the base would move to offset 4 and the six-byte comparison below would take in
// padding.
struct __attribute__((packed)) gdtr_image {
  u16 limit;
  u32 base;
};
gdtr_image g_gdtr;

// Takes a byte offset from the guest's ESP, which guest() points at the first element, so
// esp(0x1C) is element 7. Offsets must be multiples of 4.
u32& esp(u32 offset) { return g_stack[offset / 4]; }

// Packs base, limit, access byte and flags into the two descriptor dwords. Base 0, limit 0xfffff,
// access 0xba and flags 0xc give 0x0000ffff and 0x00cfba00. With the granularity flag (8) clear,
// as in flags 0x4, the limit counts bytes instead of pages.
void set_dscr(int index, u32 base, u32 limit, u32 access, u32 flags) {
  g_gdt[index][0] = (limit & 0xffff) | base << 16;
  g_gdt[index][1] = ((base >> 16) & 0xff) | access << 8 | (limit & 0xf0000) | flags << 20 | (base & 0xff000000u);
}

class PmInv : public TrapTest {
 protected:
  void SetUp() override {
    TrapTest::SetUp();
    g_ops.clear();
    _V_pminv_ops = &kRecording;
    std::memset(g_stack, 0, sizeof g_stack);
    std::memset(g_gdt, 0, sizeof g_gdt);
    // A GDTR limit is the offset of the last valid byte, hence the size less one: 16 descriptors
    // of 8 bytes give 0x7f.
    g_gdtr = {sizeof g_gdt - 1, addr(g_gdt)};
    // The session holds the address of the six-byte image, not of the table itself, so a service
    // has to read the image first to find a descriptor.
    p->pm_emgdtr = addr(&g_gdtr);
  }
  void TearDown() override {
    // The pointer is global, so leaving the double in place would have later tests in the same
    // program record calls instead of making them.
    _V_pminv_ops = &_V_pminv_kernel_ops;
    TrapTest::TearDown();
  }
  // The bytes at CS:EIP of ring-3 code on the flat selectors, ESP at the guest's stack.
  void guest(std::vector<u8> bytes) {
    // This has to come first because it resets the frame. Callers likewise change registers only
    // after guest() returns, or their values would be lost.
    fresh_frame();
    pm_guest(kRing3Cs, kRing3Ss);
    // Filling with NOPs removes what a longer instruction of an earlier row left behind. The copy
    // is not bounded, so a caller may pass at most 16 bytes.
    std::memset(g_code, 0x90, sizeof g_code);
    std::memcpy(g_code, bytes.data(), bytes.size());
    frame.regs.eip = addr(g_code);
    frame.regs.esp = addr(g_stack);
    frame.regs.ebp = addr(g_stack + 0x10);
    // Vector 6 is invalid opcode, which the processor raises for a LOCK prefix (F0) on an
    // instruction that cannot be locked.
    set_trap(6);
  }
  // Zero means that EIP was left on the instruction, which a refusal needs so that the emulator
  // can decode it again from its first byte.
  u32 advanced() const { return frame.regs.eip - addr(g_code); }
};

// Page-number arguments are shifted by 12. For 0x3B, pages from 0x400 up are also unmapped 0x400
// pages lower while that alias lies under page 0x110: page 0x401 gives 0x1000, and four pages at
// 0x50F give only 0x10F, the last page of the area.
TEST_F(PmInv, EachServedServiceAndWhatItUnmaps) {
  // Where a page table entry's address is given, the page number is its offset from 0xAF800000
  // divided by 4: 0xAF801000 + 4 * 3 is offset 0x100C, so page 0x403. The shared 0x45 row goes the
  // other way: its four pages from 0x803FE cross a 4 MB boundary, so their entries lie in two
  // table pages, 0xAFA00000 and 0xAFA01000.
  const struct {
    const char* what;
    u8 number;
    // Runs after guest() and the field resets in the loop. Stack words are not cleared between
    // rows, so a setter has to write each stack argument its service reads.
    std::function<void(nxe_regs& r, vm86* p)> set;
    // In the 0x47 row the entry at 0xAF808008 stands for page 0x2002. Its mirror is 1 MB higher at
    // 0x2102000, and the last two unmappings are the same two pages taken modulo 4 MB, 0x2000 and
    // 0x102000.
    std::vector<op> want;
  } rows[] = {
      {"0x28 page and count at EBP", 0x28, [](nxe_regs&, vm86*) { g_stack[0x10 + 2] = 0x123, g_stack[0x10 + 4] = 5; },
       {unmap(0x123000, 5)}},
      {"0x29 the page of EDX", 0x29, [](nxe_regs& r, vm86*) { r.edx = 0x401234; }, {unmap(0x401000, 1)}},
      {"0x2B the virtual-8086 area and the high area", 0x2B, [](nxe_regs&, vm86* p) { p->win_highvmbase = 0x90000000; },
       {unmap(0, 0x110), unmap(0x90000000, 0x21000)}},
      {"0x2B without a high area", 0x2B, [](nxe_regs&, vm86*) {}, {unmap(0, 0x110)}},
      {"0x2C the whole guest TLB", 0x2C, [](nxe_regs&, vm86*) {}, {{"flush", 0, 0, 0}}},
      {"0x2D the high area", 0x2D, [](nxe_regs&, vm86* p) { p->win_highvmbase = 0xB0000000; }, {unmap(0xB0000000, 0x1000)}},
      {"0x38 context switch", 0x38, [](nxe_regs&, vm86*) { esp(0xC) = 0x5555; }, {{"context", 0x5555, 0, 0}}},
      {"0x3A the page whose entry is at EAX + 4 ECX", 0x3A,
       [](nxe_regs& r, vm86*) { r.eax = 0xAF801000, r.ecx = 3; }, {unmap(0x403000, 1)}},
      {"0x3B low area with its alias", 0x3B, [](nxe_regs&, vm86*) { esp(0x18) = 0x401, esp(0x1C) = 3; },
       {unmap(0x401000, 3), unmap(0x1000, 3)}},
      {"0x3B the alias cut at the area's end", 0x3B, [](nxe_regs&, vm86*) { esp(0x18) = 0x50F, esp(0x1C) = 4; },
       {unmap(0x50F000, 4), unmap(0x10F000, 1)}},
      {"0x3B below 4 MB no alias", 0x3B, [](nxe_regs&, vm86*) { esp(0x18) = 0x10, esp(0x1C) = 2; },
       {unmap(0x10000, 2)}},
      {"0x3B past the area no alias", 0x3B, [](nxe_regs&, vm86*) { esp(0x18) = 0x520, esp(0x1C) = 2; },
       {unmap(0x520000, 2)}},
      {"0x3C", 0x3C, [](nxe_regs&, vm86*) { esp(0x1C) = 0x800, esp(0x20) = 1; },
       {unmap(0x800000, 1), unmap(0, 1)}},
      {"0x3D", 0x3D, [](nxe_regs&, vm86*) { esp(0x34) = 0x802, esp(0x38) = 2; },
       {unmap(0x802000, 2), unmap(0x2000, 2)}},
      {"0x3E", 0x3E, [](nxe_regs&, vm86*) { esp(0x1C) = 0x804, esp(0x20) = 1; },
       {unmap(0x804000, 1), unmap(0x4000, 1)}},
      {"0x42 a linear address", 0x42, [](nxe_regs&, vm86*) { esp(4) = 0x80001000; }, {unmap(0x80001000, 1)}},
      {"0x43 the page in ESI", 0x43, [](nxe_regs& r, vm86*) { r.esi = 0x1234; }, {unmap(0x1234000, 1)}},
      {"0x45 shared: the range and its two table pages in every context", 0x45,
       [](nxe_regs&, vm86* p) { p->w95_pgfreeaddr = 0x803FE000, p->w95_pgfreecnt = 4; },
       {unmap(0x803FE000, 4), unmap(0xAFA00000, 1, 2), unmap(0xAFA01000, 1, 2)}},
      {"0x45 private: one table page in the current context", 0x45,
       [](nxe_regs&, vm86* p) { p->w95_pgfreeaddr = 0x400000, p->w95_pgfreecnt = 1; },
       {unmap(0x400000, 1), unmap(0xAF801000, 1)}},
      {"0x47 both saved entries, their mirrors and the EDI page everywhere", 0x47,
       [](nxe_regs&, vm86* p) { p->w95_instESIpte = 0xAF801004, p->w95_instEDIpte = 0xAF808008; },
       {unmap(0x401000, 1), unmap(0x501000, 1), unmap(0x2002000, 1), unmap(0x2102000, 1), unmap(0x2000, 1, 2),
        unmap(0x102000, 1, 2)}},
      {"0x48 machine switch", 0x48, [](nxe_regs& r, vm86*) { r.ebx = 0x77; }, {{"vm", 0x77, 0, 0}}},
      {"0x49 high and low", 0x49,
       [](nxe_regs&, vm86*) { esp(0x28) = 0x10, esp(0x2C) = addr(g_vmcb), esp(0x30) = 2; },
       {unmap(0x90010000, 2), unmap(0x10000, 2, 2)}},
      {"0x4A", 0x4A, [](nxe_regs&, vm86*) { esp(0x18) = 0x900, esp(0x1C) = 3; }, {unmap(0x900000, 3)}},
      {"0x4B", 0x4B, [](nxe_regs&, vm86*) { esp(0x28) = 0x901, esp(0x2C) = 1; }, {unmap(0x901000, 1)}},
      {"0x4C high and low", 0x4C,
       [](nxe_regs&, vm86*) { esp(0x14) = addr(g_vmcb), esp(0x18) = 0x20, esp(0x1C) = 1; },
       {unmap(0x90020000, 1), unmap(0x20000, 1, 2)}},
      {"0x4D", 0x4D, [](nxe_regs&, vm86*) { esp(0x24) = 0x902, esp(0x28) = 2; }, {unmap(0x902000, 2)}},
      {"0x4E", 0x4E, [](nxe_regs&, vm86*) { esp(0x4C) = 0x903, esp(0x50) = 1; }, {unmap(0x903000, 1)}},
      {"0x4F with the virtual IF set sleeps", 0x4F, [](nxe_regs&, vm86* p) { p->v_flags = 0x200; },
       {{"sleep", 0, 0, 0}}},
      {"0x4F with it clear does not", 0x4F, [](nxe_regs&, vm86* p) { p->v_flags = 0; }, {}},
      {"0x50", 0x50, [](nxe_regs&, vm86*) { esp(0x20) = 0x405, esp(0x24) = 1; },
       {unmap(0x405000, 1), unmap(0x5000, 1)}},
  };
  // The dword at offset 4 of the control block is the high linear base for 0x49 and 0x4C: page
  // 0x10 is unmapped at 0x90010000 and again at its low address 0x10000.
  g_vmcb[1] = 0x90000000;
  for (const auto& row : rows) {
    g_ops.clear();
    guest({MOP_PFX, MOP_VXL, row.number});
    // Reset before the row's setter, or the high area set by an earlier row would add a second
    // unmapping to the 0x2B row that expects none.
    p->win_highvmbase = 0;
    p->w95_instESIpte = p->w95_instEDIpte = 0;
    row.set(frame.regs, p);
    EXPECT_EQ(_V_pminvemu(r()), 1) << row.what;
    EXPECT_EQ(advanced(), 3u) << row.what;
    EXPECT_EQ(g_ops, row.want) << row.what;
  }
  EXPECT_EQ(p->w95_instESIpte | p->w95_instEDIpte, 0u) << "0x47 clears the saved entries";
}

TEST_F(PmInv, RegistersAndSessionFieldsOfTheArgumentServices) {
  guest({MOP_PFX, MOP_VXL, 0x44});
  // ESI is a page count and EDI a page number, stored as an address: 0x80010 becomes 0x80010000.
  // These are the two session fields that 0x45 later unmaps from.
  frame.regs.esi = 4, frame.regs.edi = 0x80010;
  ASSERT_EQ(_V_pminvemu(r()), 1);
  EXPECT_EQ(p->w95_pgfreecnt, 4u);
  EXPECT_EQ(p->w95_pgfreeaddr, 0x80010000u);
  EXPECT_EQ(frame.regs.eax, addr(g_stack) + 0x1C);
  guest({MOP_PFX, MOP_VXL, 0x4F});
  frame.regs.eax = 5;
  ASSERT_EQ(_V_pminvemu(r()), 1);
  EXPECT_EQ(frame.regs.eax, u32(-5));
  EXPECT_EQ(frame.regs.ecx, u32(-5));
  // The log is not cleared between the two halves, so this covers both: 0x44 only notes the range,
  // and 0x4F does not sleep here.
  EXPECT_TRUE(g_ops.empty());
}

// The rows are one sequence, not independent cases, since the saved pair outlives each new frame.
// The first call stores ESI and EDI; the later ones find the pair still pending, so they flush
// everything and drop their own values.
TEST_F(PmInv, InstanceSwapTwiceWithoutTheFlushFlushesEverythingAndKeepsTheFirstPair) {
  const struct {
    u32 ecx, esi, edi;
    std::vector<op> want;
    // 0x100 gives zero, so ZF and PF (0x44). 0x0FF gives 0xffffffff, so CF, PF and SF (0x85) with
    // no borrow from the low four bits. 0x101 gives 1, which sets none of them.
    u32 flags;  // CF PF AF ZF SF OF of ECX - 0x100
  } rows[] = {
      {0x100, 0xAF801000, 0xAF802000, {}, 0x44},
      {0x0FF, 0xAF803000, 0xAF804000, {{"flush", 0, 0, 0}}, 0x85},
      {0x101, 0xAF805000, 0xAF806000, {{"flush", 0, 0, 0}}, 0x0},
  };
  for (const auto& row : rows) {
    g_ops.clear();
    guest({MOP_PFX, MOP_VXL, 0x46});
    // The six arithmetic flags start out set, so one that the service fails to clear shows up. The
    // 0x3202 part, IOPL 3 with IF, has to survive unchanged.
    frame.regs.eflags = 0x3202 | 0x8d5;
    frame.regs.ecx = row.ecx, frame.regs.esi = row.esi, frame.regs.edi = row.edi;
    ASSERT_EQ(_V_pminvemu(r()), 1);
    EXPECT_EQ(g_ops, row.want) << std::hex << row.ecx;
    EXPECT_EQ(frame.regs.eflags & 0x8d5, row.flags) << std::hex << row.ecx;
    EXPECT_EQ(frame.regs.eflags & ~0x8d5u, 0x3202u);
    EXPECT_EQ(p->w95_instESIpte, 0xAF801000u);
    EXPECT_EQ(p->w95_instEDIpte, 0xAF802000u);
  }
}

// The number is checked as well as the two opcode bytes. In the F0 51 rows the rest must be 45 F8,
// the operand bytes for [EBP-8]; F9 would mean EBP-7 and 46 would mean ESI-8.
TEST_F(PmInv, InstructionFormsAndNumbers) {
  const struct {
    const char* what;
    std::vector<u8> code;
    int served;
    u32 length;
  } rows[] = {
      {"F0 5F 2A, the trace service, is the emulator's", {0xF0, 0x5F, 0x2A}, 0, 0},
      {"F0 5F 38 is served", {0xF0, 0x5F, 0x38}, 1, 3},
      {"0F 5F 38 is taken the same", {0x0F, 0x5F, 0x38}, 1, 3},
      {"below the first service", {0xF0, 0x5F, 0x27}, 0, 0},
      {"above the last", {0xF0, 0x5F, 0x59}, 0, 0},
      {"0x58, the last, is the emulator's", {0xF0, 0x5F, 0x58}, 0, 0},
      {"another first byte", {0x90, 0x5F, 0x38}, 0, 0},
      {"another second byte", {0xF0, 0x60, 0x38}, 0, 0},
      {"F0 51 with other bytes", {0xF0, 0x51, 0x45, 0xF9}, 0, 0},
      {"F0 51 with another modrm", {0xF0, 0x51, 0x46, 0xF8}, 0, 0},
  };
  for (const auto& row : rows) {
    g_ops.clear();
    guest(row.code);
    EXPECT_EQ(_V_pminvemu(r()), row.served) << row.what;
    EXPECT_EQ(advanced(), row.length) << row.what;
    if (!row.served) {
      EXPECT_TRUE(g_ops.empty()) << row.what;
    }
  }
}

TEST_F(PmInv, TheSgdtReplacementStoresTheGdtrImageInsideAWritableStack) {
  // Indexes 6 to 11 of the guest's table with privilege level 2. The access bytes below give the
  // descriptors level 1.
  constexpr u32 kFlatCode2 = 0x32, kFlatData2 = 0x3a, kReadOnly2 = 0x42, kSmall2 = 0x4a, kHigh2 = 0x52,
                kDown2 = 0x5a;
  set_dscr(6, 0, 0xfffff, 0xba, 0xc);
  set_dscr(7, 0, 0xfffff, 0xb2, 0xc);
  set_dscr(8, 0, 0xfffff, 0xb0, 0xc);                        // read-only data
  set_dscr(9, addr(g_stack), 0x43, 0xb2, 0x4);                // 0x44 bytes
  set_dscr(10, 0xB0FFFFF0, 0xfff, 0xb2, 0x4);                 // reaches the image view
  set_dscr(11, addr(g_stack) - 0x1000, 0xfff, 0xb6, 0x4);     // expand-down: 0x1000 and above
  // The six bytes go to EBP - 8. With limit 0x43, EBP 0x46 stores at 0x3E to 0x43 and just fits,
  // while 0x47 ends one byte past it. EBP 4 wraps to 0xfffffffc. On the high segment, offset 0xC
  // starts at 0xB0FFFFFC and runs across 0xB1000000. An expand-down segment is valid only above
  // its limit, so 0x1010 passes and 0xfff does not.
  const struct {
    const char* what;
    u32 ss, ebp;
    int served;
  } rows[] = {
      {"flat ring-3 stack", kRing3Ss, addr(g_stack) + 0x20, 1},
      {"the guest's writable GDT stack", kFlatData2, addr(g_stack) + 0x28, 1},
      {"a read-only stack", kReadOnly2, addr(g_stack) + 0x20, 0},
      {"the code selector as stack", kFlatCode2, addr(g_stack) + 0x20, 0},
      {"inside a small segment's limit", kSmall2, 0x3E + 8 - 6 + 6, 1},
      {"past its limit", kSmall2, 0x3F + 8, 0},
      {"EBP below 8 wraps", kSmall2, 4, 0},
      {"ending at the image view", kHigh2, 0xc + 8 + 6 - 6, 0},
      {"expand-down inside", kDown2, 0x1000 + 8 + 0x10, 1},
      {"expand-down at its limit", kDown2, 0xfff + 8, 0},
  };
  for (const auto& row : rows) {
    guest({MOP_PFX, MOP_G7, 0x45, 0xF8});
    frame.regs.cs = kFlatCode2;
    frame.regs.ss = row.ss;
    frame.regs.ebp = row.ebp;
    // An image stored by an earlier row would otherwise satisfy the comparison below.
    std::memset(g_stack, 0, sizeof g_stack);
    EXPECT_EQ(_V_pminvemu(r()), row.served) << row.what;
    EXPECT_EQ(advanced(), row.served ? 4u : 0u) << row.what;
    if (!row.served) continue;
    // EBP is an offset into the stack segment, so the check adds the base by hand to reach the
    // linear address. The other served rows use base 0.
    u32 base = row.ss == kSmall2 ? addr(g_stack) : row.ss == kDown2 ? addr(g_stack) - 0x1000 : 0;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(uintptr_t(base + row.ebp - 8)), &g_gdtr, 6), 0) << row.what;
  }
  guest({MOP_PFX, MOP_G7, 0x45, 0xF8});
  frame.regs.ebp = addr(g_stack) + 0x20;
  p->pm_emgdtr = kUnreadable;
  EXPECT_EQ(_V_pminvemu(r()), 0) << "an unreadable GDTR image";
}

// A service has to read all its arguments before its first unmapping. Otherwise the emulator would
// start over on a service that is already half done.
TEST_F(PmInv, WhatCannotBeReadGoesToTheEmulatorWithNothingUnmapped) {
  set_dscr(6, addr(g_code), 1, 0xba, 0x0);  // two bytes of code
  // Selector 0x1f has the table bit set and so names a local table. For 0x4E the page argument at
  // ESP + 0x4C lands on 0xB100000C. The handle 0xfffffffe plus 4 wraps round to 2.
  const struct {
    const char* what;
    u8 number;
    std::function<void(nxe_regs& r, vm86* p)> set;
  } rows[] = {
      {"the service byte past CS's limit", 0x29, [](nxe_regs& r, vm86*) { r.cs = 0x32; }},
      {"an unknown code selector", 0x29, [](nxe_regs& r, vm86*) { r.cs = 0x1f; }},
      {"an unreadable stack argument", 0x3B, [](nxe_regs& r, vm86*) { r.esp = kUnreadable; }},
      {"an argument past the image view's start", 0x4E, [](nxe_regs& r, vm86*) { r.esp = 0xB0FFFFC0; }},
      {"an unknown stack selector", 0x38, [](nxe_regs& r, vm86*) { r.ss = 0x1f; }},
      {"an unreadable frame pointer argument", 0x28, [](nxe_regs& r, vm86*) { r.ebp = kUnreadable; }},
      {"an unreadable control block", 0x49,
       [](nxe_regs&, vm86*) { esp(0x28) = 1, esp(0x2C) = kUnreadable, esp(0x30) = 1; }},
      {"a control block handle that wraps", 0x4C,
       [](nxe_regs&, vm86*) { esp(0x14) = 0xfffffffe, esp(0x18) = 1, esp(0x1C) = 1; }},
  };
  for (const auto& row : rows) {
    g_ops.clear();
    guest({MOP_PFX, MOP_VXL, row.number});
    row.set(frame.regs, p);
    EXPECT_EQ(_V_pminvemu(r()), 0) << row.what;
    EXPECT_EQ(advanced(), 0u) << row.what;
    EXPECT_TRUE(g_ops.empty()) << row.what;
  }
  // 0x29 takes its page from EDX, so the stack selector must not be looked up before a service is
  // known to need it.
  guest({MOP_PFX, MOP_VXL, 0x29});
  frame.regs.ss = 0x1f;
  EXPECT_EQ(_V_pminvemu(r()), 1) << "a service without stack arguments needs no stack";
}

TEST_F(PmInv, TheTrapDispatchServesBeforeDelivery) {
  guest({MOP_PFX, MOP_VXL, 0x2C});
  // Both calls in this test return VXL_TRAP_DONE, so only CS tells a served instruction, resumed
  // in the guest, from one handed to the emulator.
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE);
  EXPECT_EQ(advanced(), 3u);
  EXPECT_EQ(frame.regs.cs, kRing3Cs) << "resumed in the guest";
  EXPECT_EQ(g_ops, (std::vector<op>{{"flush", 0, 0, 0}}));
  guest({MOP_PFX, MOP_VXL, 0x2A});
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE);
  EXPECT_EQ(frame.regs.cs, kEmCs) << "the trace service reaches the emulator";
  EXPECT_EQ(frame.regs.eip, kPmEntry);
}

}  // namespace
