// The protected-mode general-protection path: who may reach the kernel
// functions, which privileged instructions are done in place, device failures
// and the HLT patch table.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "devices/iomon.h"
#include "handover/descriptors.h"
#include "handover/em_setup.h"
#include "handover/hlt_patches.h"
#include "memory/guest_contexts.h"
#include "memory/guest_paging.h"
#include "test/trap_fixture.h"
#include "traps/em_kfuncs.h"
#include "traps/pm_fastpath.h"
#include "v86/iobmap.h"

namespace {

// Puts real instruction bytes into memory, raises the matching fault through _V_gp_trap or
// _V_inv_tss, and checks whether the kernel did the instruction in place or handed the fault to
// the emulator. In place means that EIP moved on and the virtual state changed; handed over means
// that CS:EIP is the emulator's entry and its stack holds the trap number. PmFastPath supplies the
// code buffer and run(), HltPatches adds a patch table mapped at a fixed address, and PmIret
// builds IRET frames. The session outlives fresh_frame(), so the case loops set the virtual flags
// and CR0 they depend on.
constexpr u32 kRing3Cs = 0x23, kRing3Ss = 0x2b;

// The guest's GDT register as the emulator keeps its image (pm_emgdtr).
struct __attribute__((packed)) GdtrImage {
  // Packed to the processor's six-byte layout; without that the base would start at offset 4
  // instead of 2.
  u16 limit;
  u32 base;
};

// Guest code; CLI looks at the byte before it.
alignas(16) u8 g_code_area[80];
// Starts 8 bytes in, so that g_code[-1] exists and can be set.
u8* const g_code = g_code_area + 8;
int g_device_calls;
int g_device_answer;
int device(devrequest*, void*) {
  ++g_device_calls;
  return g_device_answer;
}

class PmFastPath : public TrapTest {
 protected:
  void SetUp() override {
    TrapTest::SetUp();
    // NOPs everywhere, so that a PUSHF byte left in front of the code by another test cannot alter
    // how a CLI is treated.
    std::memset(g_code_area, 0x90, sizeof g_code_area);
    g_device_calls = 0;
  }
  // Code bytes at EIP, run as the general-protection fault of code at cs.
  void run(std::initializer_list<u8> bytes, u32 cs, u32 ss, u32 eax = 0, u32 edx = 0) {
    fresh_frame();
    // Set after fresh_frame(), from the member a test fills beforehand.
    p->vm86_mode = mode;
    pm_guest(cs, ss);
    frame.regs.eax = eax;
    frame.regs.edx = edx;
    frame.regs.ds = ss;
    // Code at RPL 1 gets a stack in the test's own memory; other rings keep the ESP that
    // pm_guest() gave them.
    if ((cs & 3) == 1) frame.regs.esp = addr(stack + 128);
    std::memcpy(g_code, bytes.begin(), bytes.size());
    frame.regs.eip = addr(g_code);
    set_trap(13);
    _V_gp_trap(r());
  }
  bool to_emulator() const { return frame.regs.cs == kEmCs && frame.regs.eip == kPmEntry; }
  u32 mode = 0;  // vm86_mode for run()
  // The trap number is the third word of the frame the emulator is entered with.
  u32 emulator_trap() const { return reinterpret_cast<const u32*>(uintptr_t(frame.regs.esp))[2]; }
};

TEST_F(PmFastPath, KernelFunctionsOnlyForTheEmulatorsCode) {
  const struct {
    const char* what;
    // An ESP of 0 stands for the test's own stack.
    u32 cs, ss, esp;
    bool served;
  } cases[] = {
      {"the emulator", kEmCs, kEmSs, 0, true},
      {"guest ring 3", kRing3Cs, kRing3Ss, 0x7ff000, false},
      {"guest ring 3 with its stack at the top", kRing3Cs, kRing3Ss, 0xbf001000, false},
      {"ring 1 code on another selector", 0x11, kEmSs, 0, false},
  };
  for (const auto& c : cases) {
    p->v_irbits = 0;
    fresh_frame();
    pm_guest(c.cs, c.ss);
    frame.regs.esp = c.esp ? c.esp : addr(stack + 128);
    // The function serves as a probe: it sets VI_FASTPM, which tells whether the call was served.
    frame.regs.eax = PMKF_FASTPM_ON;
    g_code[0] = 0xcd, g_code[1] = 0x22;
    frame.regs.eip = addr(g_code);
    set_trap(13);
    _V_gp_trap(r());
    EXPECT_EQ((p->v_irbits & VI_FASTPM) != 0, c.served) << c.what;
    if (!c.served) {
      EXPECT_TRUE(to_emulator()) << c.what << ": the guest's int 0x22 is its system's";
    }
  }
}

TEST_F(PmFastPath, GuestSystemCallsGoToTheGuestSystemWhateverItsStack) {
  // The stacks are an ordinary one, one among the emulator's addresses and one at the top of the
  // address space; none may make the call count as the emulator's.
  for (u32 esp : {0x7ff000u, 0xbf001000u, 0xfffff000u}) {
    fresh_frame();
    pm_guest(kRing3Cs, kRing3Ss);
    frame.regs.esp = esp;
    g_code[0] = 0xcd, g_code[1] = 0x80;
    frame.regs.eip = addr(g_code);
    set_trap(13);
    int returns = fake::trap_returns();
    _V_gp_trap(r());
    EXPECT_TRUE(to_emulator()) << std::hex << esp << ": not the host's system call";
    // The fault must leave through the trap return exactly once.
    EXPECT_EQ(fake::trap_returns(), returns + 1) << std::hex << esp;
  }
}

TEST_F(PmFastPath, RingThreeCliAfterPushfFixesThePushedInterruptFlag) {
  // IOPL 3 in the virtual flags lets ring 3 execute the CLI. PUSHF stored the real IF, so the
  // kernel puts the virtual one into the pushed word: 0x7202 becomes 0x7002 when virtual IF was
  // clear, with NT and IOPL left as they were.
  const struct {
    const char* what;
    u32 v_flags;
    u16 word_after;
  } cases[] = {
      {"virtual IF clear at the PUSHF", 0x3000, 0x7002},
      {"virtual IF set at the PUSHF", 0x3200, 0x7202},
  };
  for (const auto& c : cases) {
    p->v_flags = c.v_flags;
    fresh_frame();
    pm_guest(kRing3Cs, kRing3Ss);
    frame.regs.esp = addr(stack + 128);
    stack[128] = 0x7202;  // what PUSHF stored: the real flags, NT and IF set
    g_code[-1] = 0x9c, g_code[0] = 0xfa;
    frame.regs.eip = addr(g_code);
    set_trap(13);
    _V_gp_trap(r());
    EXPECT_EQ(u16(stack[128]), c.word_after) << c.what;
    EXPECT_EQ(p->v_flags, 0x3000u) << c.what;
    EXPECT_EQ(r()->eip, addr(g_code) + 1) << c.what;
  }
}

TEST_F(PmFastPath, PrivilegedInstructionsInPlaceOnlyBelowRingThree) {
  const struct {
    const char* what;
    std::initializer_list<u8> code;
    u32 length;
  } cases[] = {
      {"MOV EAX, CR0", {0x0f, 0x20, 0xc0}, 3},
      {"MOV ECX, CR3", {0x0f, 0x20, 0xd9}, 3},
      {"CLTS", {0x0f, 0x06}, 2},
      {"MOV CR0, EAX changing TS only", {0x0f, 0x22, 0xc0}, 3},
      {"LIDT [EAX]", {0x0f, 0x01, 0x18}, 3},
  };
  // Static: the stack may lie where the test kernel's user copies fault.
  static u8 idtr_source[6] = {0xff, 0x07, 0x00, 0x10, 0x40, 0x80};
  static u8 idtr_image[6];
  for (u32 ring : {1u, 3u}) {
    for (const auto& c : cases) {
      p->v_cr0 = 0x8000001b;  // PG, ET, TS, MP, PE
      p->v_cr3 = 0x5000;
      std::memset(idtr_image, 0, sizeof idtr_image);
      // LIDT loads no real register here: its six bytes go into the image this field points to.
      p->pm_emidtr = addr(idtr_image);
      u32 cs = ring == 1 ? kEmCs : kRing3Cs, ss = ring == 1 ? kEmSs : kRing3Ss;
      fresh_frame();
      pm_guest(cs, ss);
      frame.regs.ds = ss;
      if (ring == 1) frame.regs.esp = addr(stack + 128);
      // LIDT needs the address of its operand in EAX. For MOV CR0 the value differs from the
      // virtual 0x8000001b in TS (0x8) alone.
      frame.regs.eax = c.code.begin()[1] == 0x01 ? addr(idtr_source) : 0x80000013;
      frame.regs.ecx = 0;
      std::memcpy(g_code, c.code.begin(), c.code.size());
      u32 eip = addr(g_code);
      frame.regs.eip = eip;
      set_trap(13);
      _V_gp_trap(r());
      std::string what = std::string(c.what) + " at ring " + std::to_string(ring);
      if (ring == 3) {
        EXPECT_EQ(p->v_cr0, 0x8000001bu) << what;
        // The source begins with 0xff, so a zero first byte shows that nothing was copied.
        EXPECT_EQ(idtr_image[0], 0) << what;
        EXPECT_TRUE(to_emulator()) << what << ": a protection fault for the guest system";
        EXPECT_EQ(emulator_trap(), 13u) << what;
        continue;
      }
      EXPECT_EQ(r()->eip, eip + c.length) << what;
      EXPECT_EQ(r()->cs, kEmCs) << what;
      // The second opcode byte tells the cases apart; both register reads share 0x20 and differ in
      // their last byte.
      switch (c.code.begin()[1]) {
        case 0x20:
          EXPECT_EQ(c.code.begin()[2] == 0xc0 ? r()->eax : r()->ecx, c.code.begin()[2] == 0xc0 ? 0x8000001bu : 0x5000u)
              << what;
          break;
        case 0x06: EXPECT_EQ(p->v_cr0, 0x80000013u) << what; break;
        case 0x22: EXPECT_EQ(p->v_cr0, 0x80000013u) << what; break;
        case 0x01: EXPECT_EQ(std::memcmp(idtr_image, idtr_source, 6), 0) << what; break;
      }
    }
  }
}

TEST_F(PmFastPath, ControlRegisterChangesBeyondTheCoprocessorBitsGoToTheEmulator) {
  p->v_cr0 = 0x80000011;
  frame.regs.eax = 0x80000010;  // PE off
  run({0x0f, 0x22, 0xc0}, kEmCs, kEmSs);
  // Virtual CR0 keeps its value when the instruction is handed over, so the emulator starts from
  // the state before it.
  EXPECT_EQ(p->v_cr0, 0x80000011u);
  EXPECT_TRUE(to_emulator());
}

TEST_F(PmFastPath, ADeviceAnsweringFailureLeavesThePortToTheDefaultInsteadOfEndingTheSession) {
  ASSERT_EQ(_V_add_default(p), 1);
  // The stub claims ports 0x300 and 0x301 and returns the answer chosen by the case without
  // supplying data.
  ASSERT_NE(_V_attach_range(p, device, nullptr, 0x300, 0x301), nullptr);
  const struct {
    int answer;
    u32 al;
  } cases[] = {{VPI_SUCCESS, 0x00}, {VPI_FAIL, 0xff}};
  for (const auto& c : cases) {
    g_device_answer = c.answer;
    g_device_calls = 0;
    fresh_frame();
    p->v_irbits = 0;
    pm_guest(kEmCs, kEmSs);
    frame.regs.esp = addr(stack + 128);
    frame.regs.edx = 0x300;
    // AL starts at 0 and AH at 0x12, so the result shows both what the read gave and that AH was
    // kept: a failure gives 0x12ff.
    frame.regs.eax = 0x1200;
    g_code[0] = 0xec;  // IN AL, DX
    u32 eip = frame.regs.eip = addr(g_code);
    set_trap(13);
    _V_gp_trap(r());
    EXPECT_EQ(g_device_calls, 1) << c.answer;
    EXPECT_FALSE(p->v_irbits & VI_SHUTDOWN) << c.answer;
    EXPECT_FALSE(to_emulator()) << c.answer;
    EXPECT_EQ(r()->eip, eip + 1) << c.answer;
    EXPECT_EQ(r()->eax, 0x1200 | c.al) << c.answer << ": an unclaimed read answers all ones";
  }
}

TEST_F(PmFastPath, InvlpgAndAReloadOfCr3FlushInTheKernel) {
  constexpr u32 kGuestBytes = 0x100000, kDir = 0x10000;
  fake::set_image(kGuestBytes);
  p->v_memimg = vm86_memimg{8, 9, kGuestBytes, 0, 0, 0, 0, 0, 0, 0, 0, 0x1000, kGuestBytes - 0x1000};
  nxe_set_vm86p(p);
  nxe_mark_vm86();
  ASSERT_EQ(_V_win_page(p, 1, 1, kDir), 0);
  // Two pages are mapped so that dropping one can be told from flushing all: the count of held
  // pages goes from 2 to 1 with INVLPG, and to 0 with the reload.
  ASSERT_EQ(_V_map_winpg(p, 0x401000, 0x20000, 0, 7), 0);
  ASSERT_EQ(_V_map_winpg(p, 0x402000, 0x21000, 0, 7), 0);
  // run() copies this into vm86_mode each time, after the frame is rebuilt.
  mode = VM86MD_PAGING;
  // The address lies inside the page, at 0x401234, and the page at 0x401000 has to go.
  run({0x0f, 0x01, 0x38}, kEmCs, kEmSs, 0x401234);
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(r()->eip, addr(g_code) + 3);
  EXPECT_EQ(fake::total_page_refs(), 1) << "INVLPG [EAX] unmapped that page only";
  fake::clear_log();
  // A new directory is the emulator's work, so the remaining page stays mapped.
  run({0x0f, 0x22, 0xd8}, kEmCs, kEmSs, 0x20000);  // MOV CR3, EAX: another directory
  EXPECT_TRUE(to_emulator());
  EXPECT_EQ(fake::total_page_refs(), 1);
  run({0x0f, 0x22, 0xd8}, kEmCs, kEmSs, kDir);  // the same directory again
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(r()->eip, addr(g_code) + 3);
  EXPECT_EQ(fake::total_page_refs(), 0) << "the guest's TLB flushed";
  run({0x0f, 0x01, 0x38}, kRing3Cs, kRing3Ss);
  EXPECT_TRUE(to_emulator()) << "INVLPG at ring 3 is the guest system's protection fault";
  // Drops the remaining pages while the session is still the current one.
  _V_vpg_cleanup(p);
  nxe_clear_vm86();
  nxe_set_vm86p(nullptr);
}

TEST_F(PmFastPath, PortsTheModulesBitmapOpensAreTheHosts) {
  ASSERT_EQ(_V_add_default(p), 1);
  ASSERT_EQ(_V_allocVxlIobmap(p), 1);
  // A clear bit opens the port. Port 0x61 is bit 1 of byte 12; port 0x60 is bit 0 of the same byte
  // and stays trapped, which the last read relies on.
  p->vxl_iobmap[0x61 / 8] &= u8(~(1 << (0x61 % 8)));
  fake::set_port(0x61, 0x5a);
  run({0xec}, kEmCs, kEmSs, 0x1200, 0x61);  // IN AL, DX
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(r()->eip, addr(g_code) + 1);
  EXPECT_EQ(r()->eax, 0x125au) << "the host's port";
  run({0xe6, 0x61}, kEmCs, kEmSs, 0x77);  // OUT 0x61, AL
  EXPECT_EQ(r()->eip, addr(g_code) + 2);
  ASSERT_EQ(fake::port_writes().size(), 1u);
  EXPECT_TRUE(fake::port_writes()[0].port == 0x61 && fake::port_writes()[0].value == 0x77);
  run({0xec}, kEmCs, kEmSs, 0x1200, 0x60);
  EXPECT_EQ(r()->eax, 0x12ffu) << "a port the bitmap traps goes to the device switch";
  EXPECT_EQ(fake::port_writes().size(), 1u);
}

TEST_F(PmFastPath, TheGuestsRingTwoCodeThroughItsGdt) {
  // 0x32 is 6 * 8 + 2, a GDT selector with RPL 2.
  constexpr u32 kSel = 0x32;  // index 6, ring 2
  static u32 gdt[8][2];
  gdt[6][0] = 0x0000ffff, gdt[6][1] = 0x00cf9a00;  // flat code, the guest's privilege 0
  static GdtrImage gdtr;
  gdtr = GdtrImage{sizeof gdt - 1, addr(gdt)};
  p->v_flags = 0x200;
  run({0xfa}, kSel, kRing3Ss);
  EXPECT_TRUE(to_emulator()) << "without the guest's GDT the selector is unknown";
  p->pm_emgdtr = addr(&gdtr);
  // IF is set again, so that a clear bit afterwards comes from this CLI.
  p->v_flags = 0x200;
  run({0xfa}, kSel, kRing3Ss);
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(r()->eip, addr(g_code) + 1);
  // Virtual IOPL is 0 here, yet the CLI is done, because ring 2 holds the guest's privilege 0.
  EXPECT_EQ(p->v_flags & 0x200, 0u) << "CLI at ring 2 in place";
  p->pm_emgdtr = 0;
}

// At index 2 the host has its own kernel code (base 0); once the process
// placed the guest's descriptor there, the guest's base holds.
TEST_F(PmFastPath, AnEntryTheProcessPlacedIsNotTheHostsOwn) {
  constexpr u32 kSel = 0x12, kBase = 0x1000;
  static u32 gdt[3][2];
  // The low 16 bits of the base sit in the upper half of the first word, so this describes a
  // segment that starts at 0x1000.
  gdt[2][0] = 0x0000ffff | kBase << 16, gdt[2][1] = 0x00cf9a00;
  static GdtrImage gdtr;
  gdtr = GdtrImage{sizeof gdt - 1, addr(gdt)};
  p->pm_emgdtr = addr(&gdtr);
  static dscr_req req;  // in user memory, as the emulator's
  // Access 0xda is present, readable code of DPL 2. The limit counts pages: 0x1000 + 0xbffff *
  // 4096 is 0xc0000000, so the segment's last byte is 0xbfffffff.
  req = dscr_req{kSel & ~3u, kBase, 0xbfffe, 0xda, 0xc};  // below the kernel
  ASSERT_EQ(_V_set_gdt_dscr(p, addr(&req)), 0);
  fresh_frame();
  pm_guest(kSel, kRing3Ss);
  p->v_flags = 0x200;
  g_code[0] = 0xfa;
  // Only a base of 0x1000 leads from this EIP to the CLI; with the host's base of 0 the fetch
  // would land 0x1000 bytes before it.
  frame.regs.eip = addr(g_code) - kBase;
  set_trap(13);
  _V_gp_trap(r());
  EXPECT_FALSE(to_emulator()) << "the CLI read through the guest's base";
  EXPECT_EQ(p->v_flags & 0x200, 0u);
  p->pm_emgdtr = 0;
}

TEST_F(PmFastPath, InterruptFlagAtEachRing) {
  const struct {
    const char* what;
    u32 cs, ss, iopl;
    u8 op;
    bool done;
  } cases[] = {
      {"CLI at ring 1", kEmCs, kEmSs, 0, 0xfa, true},
      {"STI at ring 1", kEmCs, kEmSs, 0, 0xfb, true},
      {"CLI at ring 3, virtual IOPL 0", kRing3Cs, kRing3Ss, 0, 0xfa, false},
      {"CLI at ring 3, virtual IOPL 3", kRing3Cs, kRing3Ss, 3, 0xfa, true},
      {"STI at ring 3, virtual IOPL 3", kRing3Cs, kRing3Ss, 3, 0xfb, true},
  };
  for (const auto& c : cases) {
    // IF starts opposite to what the instruction sets, so an instruction done in place always
    // shows as a change.
    p->v_flags = (c.op == 0xfa ? 0x200 : 0) | (c.iopl << 12);
    u32 before = p->v_flags;
    run({c.op}, c.cs, c.ss);
    u32 want = c.op == 0xfa ? (before & ~0x200u) : (before | 0x200u);
    EXPECT_EQ(p->v_flags, c.done ? want : before) << c.what;
    EXPECT_EQ(to_emulator(), !c.done) << c.what;
  }
}

// The emulator's HLT patch table, in its image area.
class HltPatches : public PmFastPath {
 protected:
  static constexpr u32 kArea = 0xbf100000;
  void SetUp() override {
    PmFastPath::SetUp();
    // The address is fixed because records are accepted only inside the emulator's image.
    // MAP_FIXED_NOREPLACE makes the call fail when something is mapped there already, instead of
    // replacing it.
    void* m = mmap(reinterpret_cast<void*>(kArea), 0x10000, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(m, reinterpret_cast<void*>(kArea));
    buckets = static_cast<hlt_bucket*>(m);
    records = reinterpret_cast<hlt_patch*>(static_cast<char*>(m) + 0x1000);
    // A mask, not a count: the low seven bits of EIP choose one of 128 buckets.
    p->pm_numhpatches = 0x7f;
    p->pm_hpatchaddrs = reinterpret_cast<u32*>(m);
  }
  void TearDown() override {
    // The next test's SetUp() needs the range free again.
    munmap(reinterpret_cast<void*>(kArea), 0x10000);
    PmFastPath::TearDown();
  }

 public:
  hlt_bucket& bucket_of(u32 eip) { return buckets[eip & 0x7f]; }
  u32 rec(int i) { return addr(&records[i]); }
  // Records 0..n-1 chained in the bucket of EIP, the last one at EIP with the opcode.
  void chain(u32 eip, int n, u8 opcode) {
    for (int i = 0; i < n; ++i) {
      // The earlier records lie at multiples of 0x80 from EIP, which keeps their low seven bits
      // and so their bucket. With n = 3 they stand at EIP + 0x80, EIP + 0x100 and EIP, so the walk
      // has to reach the last one.
      records[i] = hlt_patch{i + 1 < n ? rec(i + 1) : 0, i + 1 < n ? eip + 0x80 * u32(i + 1) : eip, 0, 0, opcode, {}};
    }
    // The bucket's count matches the chain's length, and the walk may not go past it.
    bucket_of(eip) = hlt_bucket{rec(0), 0, 0, u32(n), 0};
  }
  // A HLT at ring 3 (flat stack in the test's memory).
  void hlt() {
    fresh_frame();
    pm_guest(kRing3Cs, kRing3Ss);
    frame.regs.esp = addr(stack + 128);
    g_code[0] = 0xf4;
    frame.regs.eip = addr(g_code);
    set_trap(13);
    _V_gp_trap(r());
  }
  hlt_bucket* buckets = nullptr;
  hlt_patch* records = nullptr;
};

TEST_F(HltPatches, PatchedPushfStoresTheGuestFlagsAndMovesTheRecordToTheFront) {
  u32 eip = addr(g_code);
  chain(eip, 3, 0x9c);
  p->v_flags = 0x200;
  hlt();
  EXPECT_EQ(r()->eip, eip + 1);
  EXPECT_EQ(r()->esp, addr(stack + 127));
  // Real flags 0x3202 lose IF, IOPL, NT, VM and AC under the mask and take the virtual ones, which
  // gives 0x202.
  EXPECT_EQ(stack[127], (0x3202u & 0xfff98dff) | 0x200) << "the image holds the virtual flags";
  EXPECT_EQ(bucket_of(eip).first, rec(2)) << "most recently used first";
  EXPECT_EQ(records[2].next, rec(0));
  // The order 0, 1, 2 has become 2, 0, 1, so record 1 now ends the chain; a link left to record 2
  // would make a loop.
  EXPECT_EQ(records[1].next, 0u);
}

TEST_F(HltPatches, TheChainWalkIsBoundedAndStaysInTheEmulatorImage) {
  u32 eip = addr(g_code);
  const struct {
    const char* what;
    void (*spoil)(HltPatches&, u32 eip);
  } cases[] = {
      {"a record beyond the bucket's count", [](HltPatches& t, u32 eip) { t.bucket_of(eip).count = 2; }},
      {"a chain that loops", [](HltPatches& t, u32 eip) {
         // Moving the last record off EIP leaves no match, so the walk would go round. The huge
         // count cannot stop it either: a bound that does not come from the table has to.
         t.records[2].location = eip + 1;
         t.records[2].next = t.rec(0);
         t.bucket_of(eip).count = 0xffffffff;
       }},
      {"a record outside the emulator", [](HltPatches& t, u32 eip) { t.records[1].next = eip; }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the one before has damaged the links or the count.
    chain(eip, 3, 0x9c);
    c.spoil(*this, eip);
    hlt();
    EXPECT_TRUE(to_emulator()) << c.what;
    EXPECT_EQ(emulator_trap(), 13u) << c.what;
  }
}

TEST_F(HltPatches, PatchedPopfKeepsIoplAndIfAtRingThreeAndLeavesNtChangesToTheEmulator) {
  u32 eip = addr(g_code);
  // One chain serves all cases: moving a lone record to the front changes nothing.
  chain(eip, 1, 0x9d);
  // At ring 3 the popped IOPL is ignored, and the popped IF counts only with virtual IOPL 3:
  // 0x3004 over 0x200 leaves 0x200, while 0 over 0x3200 leaves 0x3000. NT is compared with the
  // virtual NT, and a difference goes to the emulator.
  const struct {
    const char* what;
    u32 v_flags, popped, want;
    bool emulator;
  } cases[] = {
      {"IOPL 0: IOPL and IF stay", 0x200, 0x3000 | 0x4, 0x200, false},
      {"IOPL 3: IF follows the popped word", 0x3200, 0x0, 0x3000, false},
      {"NT of a nested task stays", 0x4200, 0x4000, 0x4200, false},
      {"NT set from the stack", 0x0200, 0x4000, 0, true},
      {"NT cleared from the stack", 0x4200, 0x0000, 0, true},
  };
  for (const auto& c : cases) {
    p->v_flags = c.v_flags;
    fresh_frame();
    stack[128] = c.popped;
    pm_guest(kRing3Cs, kRing3Ss);
    frame.regs.esp = addr(stack + 128);
    g_code[0] = 0xf4;
    frame.regs.eip = eip;
    set_trap(13);
    _V_gp_trap(r());
    ASSERT_EQ(frame.regs.cs == kEmCs && frame.regs.eip == kPmEntry, c.emulator) << c.what;
    if (c.emulator) continue;
    EXPECT_EQ(p->v_flags, c.want) << c.what;
    EXPECT_EQ(r()->esp, addr(stack + 129)) << c.what;
    EXPECT_EQ(r()->eip, eip + 1) << c.what;
  }
}

TEST_F(HltPatches, AHltWithoutARecordGoesToTheEmulator) {
  // The record one byte further on falls into the neighbouring bucket, so the one searched for
  // this HLT is still all zeros from the fresh mapping.
  chain(addr(g_code) + 1, 1, 0x9c);
  hlt();
  EXPECT_TRUE(to_emulator());
}

}  // namespace

namespace {

// IRET with NT set: the invalid-TSS fault, emulated where the checks pass.
class PmIret : public TrapTest {
 protected:
  // The frame of code at cs:ss executing IRET with the words on its stack.
  void iret(u32 cs, u32 ss, std::initializer_list<u32> words) {
    fresh_frame();
    pm_guest(cs, ss);
    // The real NT flag makes the processor treat IRET as a task return, which ends in the fault
    // raised here as trap 10.
    frame.regs.eflags = 0x4202;
    frame.regs.esp = addr(stack + 100);
    u32 i = 100;
    // The words lie in the order IRET pops them: EIP, CS and EFLAGS, then ESP and SS for an outer
    // return, then ES, DS, FS and GS for virtual-8086 mode.
    for (u32 w : words) stack[i++] = w;
    set_trap(10);
    _V_inv_tss(r());
  }
  bool to_emulator() const { return frame.regs.cs == kEmCs && frame.regs.eip == kPmEntry; }
};

TEST_F(PmIret, ReturnsDoneInPlaceOrLeftToTheEmulator) {
  const struct {
    const char* what;
    u32 cs, ss;
    std::initializer_list<u32> words;
    u32 v_flags;
    bool emulator;
    // esp_words counts the words popped by a return to the same level; 0 marks the outer return,
    // whose ESP of 0x7ff000 comes from the frame. The fields from eip on are unused when the
    // emulator takes the fault.
    u32 eip, new_cs, new_ss, esp_words, flags_after;
  } cases[] = {
      {"same level at ring 3", 0x23, 0x2b, {0x401234, 0x23, 0x0246}, 0x0200, false, 0x401234, 0x23, 0x2b, 3, 0x0200},
      {"ring 3 cannot raise IOPL or clear IF", 0x23, 0x2b, {0x401234, 0x23, 0x3006}, 0x0200, false, 0x401234, 0x23,
       0x2b, 3, 0x0200},
      {"ring 3 with virtual IOPL 3 sets IF", 0x23, 0x2b, {0x401234, 0x23, 0x3000}, 0x3200, false, 0x401234, 0x23, 0x2b,
       3, 0x3000},
      {"emulator to ring 3: outer return", kEmCs, kEmSs, {0x401000, 0x23, 0x0202, 0x7ff000, 0x2b}, 0, false, 0x401000,
       0x23, 0x2b, 0, 0x0200},
      {"to a lower RPL", 0x23, 0x2b, {0x401234, 0x10, 0x0202}, 0x200, true, 0, 0, 0, 0, 0},
      {"to a code selector the module cannot read", 0x23, 0x2b, {0x401234, 0x1013, 0x0202}, 0x200, true, 0, 0, 0, 0, 0},
      {"to virtual-8086 mode from ring 3", 0x23, 0x2b, {0x100, 0x1000, 0x20202, 0xffe, 0x2000, 1, 2, 3, 4}, 0x200,
       true, 0, 0, 0, 0, 0},
      {"to virtual-8086 mode at IP 0xFFFF", kEmCs, kEmSs, {0xffff, 0x1000, 0x20202, 0xffe, 0x2000, 1, 2, 3, 4}, 0x200,
       true, 0, 0, 0, 0, 0},
      {"a nested task's return goes through its back link", 0x23, 0x2b, {0x401234, 0x23, 0x0202}, 0x4200, true, 0, 0,
       0, 0, 0},
      {"NT coming back from the stack", 0x23, 0x2b, {0x401234, 0x23, 0x4202}, 0x0200, true, 0, 0, 0, 0, 0},
      {"a nested task returning to virtual-8086 mode", kEmCs, kEmSs,
       {0x100, 0x1000, 0x20202, 0xffe, 0x2000, 1, 2, 3, 4}, 0x4200, true, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    p->v_flags = c.v_flags;
    iret(c.cs, c.ss, c.words);
    EXPECT_EQ(to_emulator(), c.emulator) << c.what;
    if (c.emulator) {
      EXPECT_EQ(reinterpret_cast<const u32*>(uintptr_t(r()->esp))[2], 10u) << c.what;
      continue;
    }
    EXPECT_EQ(r()->eip, c.eip) << c.what;
    EXPECT_EQ(r()->cs, c.new_cs) << c.what;
    EXPECT_EQ(r()->ss, c.new_ss) << c.what;
    EXPECT_EQ(r()->esp, c.esp_words ? addr(stack + 100 + c.esp_words) : 0x7ff000u) << c.what;
    // Ring 3 with virtual IOPL 0 keeps its IF and IOPL, so 0x3006 over 0x200 leaves 0x200. With
    // virtual IOPL 3 the popped IF counts, and the emulator's own return takes IF from the frame.
    EXPECT_EQ(p->v_flags, c.flags_after) << c.what;
    // The next IRET must fault into the kernel as well.
    EXPECT_TRUE(r()->eflags & 0x4000) << c.what << ": NT stays set for the guest";
  }
}

// The guest's GDT: flat code at index 1 (its level 0, ring 2) and at index 8,
// which the process may or may not have placed in its own GDT.
TEST_F(PmIret, OnlyToACodeSegmentTheHostHoldsAsTheGuestsDescriptorSays) {
  // 0x0a is index 1 and 0x42 is index 8, both with RPL 2.
  constexpr u32 kGuestCode = 0x0a, kTarget = 0x42, kFlatCode = 0x00cf9a00;
  static u32 gdt[9][2];
  gdt[1][0] = gdt[8][0] = 0x0000ffff;
  gdt[1][1] = gdt[8][1] = kFlatCode;
  static GdtrImage gdtr;
  gdtr = GdtrImage{sizeof gdt - 1, addr(gdt)};
  p->pm_emgdtr = addr(&gdtr);
  // The host form the emulator places: the guest's level 0 as DPL 2.
  auto place = [&](u32 base, u32 access) {
    static dscr_req req;  // in user memory, as the emulator's
    // Base 0 and 0xc0000 pages end at 0xbfffffff. The guest's own limit is 0xfffff, and the pair
    // still counts as matching in the accepted case.
    req = dscr_req{kTarget & ~3u, base, 0xbffff, access, 0xc};  // below the kernel
    ASSERT_EQ(_V_set_gdt_dscr(p, addr(&req)), 0);
  };
  // The cases build on each other and must keep their order: the placed entry and the guest's
  // table stay as the previous case left them. The third changes the guest's base to 0x01000000
  // against the entry placed by the second; the fourth restores it, and the fifth differs in level
  // alone, DPL 3 instead of 2.
  const struct {
    const char* what;
    std::function<void()> set_up;
    bool emulator;
  } cases[] = {
      {"a descriptor the host has not been given", [] {}, true},
      {"the host's copy of the guest's descriptor", [&] { place(0, 0xda); }, false},
      {"a copy the guest's descriptor no longer matches", [&] { gdt[8][1] = kFlatCode | 0x01000000; }, true},
      {"an entry the host was given empty", [&] { gdt[8][1] = kFlatCode, place(0, 0); }, true},
      {"a copy of another level", [&] { place(0, 0xfa); }, true},
  };
  for (const auto& c : cases) {
    c.set_up();
    p->v_flags = 0x200;
    iret(kGuestCode, 0x2b, {0x401234, kTarget, 0x0202});
    EXPECT_EQ(to_emulator(), c.emulator) << c.what;
    if (!c.emulator) {
      EXPECT_EQ(r()->cs, kTarget) << c.what;
    }
  }
  p->pm_emgdtr = 0;
}

TEST_F(PmIret, TheEmulatorReturnsToVirtual8086Mode) {
  // Starts from the protected-mode layout, so that the cleared mode bit and the stack top of
  // 0x1000 show the return undoing it.
  _V_vxl_to_protected_mode(p);
  iret(kEmCs, kEmSs, {0x100, 0x1000, 0x23202, 0xffe, 0x2000, 0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(r()->eip, 0x100u);
  EXPECT_EQ(r()->cs, 0x1000u);
  EXPECT_EQ(r()->esp, 0xffeu);
  EXPECT_EQ(r()->ss, 0x2000u);
  EXPECT_EQ(r()->v86_es, 0x11u);
  EXPECT_EQ(r()->v86_gs, 0x44u);
  EXPECT_TRUE(r()->eflags & 0x20000);
  // The emulator's return takes IF, IOPL and VM from the popped 0x23202, unlike a return by ring 3
  // code, which goes to the emulator for this mode.
  EXPECT_EQ(p->v_flags, 0x23200u);
  EXPECT_FALSE(p->vm86_mode & VM86MD_PROTECTED);
  EXPECT_EQ(tss.esp0, 0x1000u);
}

}  // namespace
