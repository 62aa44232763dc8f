// PUSHF, POPF, CLI and STI: the flags pushed and popped in each mode and at
// guest levels 0 and 3 (IF and IOPL by the level, the patch-point marker and
// the HLT HLT announcement against the NEED PATCH lines), the refusals with
// their count, and the pushed image a CLI right behind a native PUSHF mends.
#include <gtest/gtest.h>

#include <string>

#include "exceptions/exception_state.h"
#include "moves/flag_instructions.h"
#include "moves_fixture.h"
#include "patching/pm_patching.h"
#include "startup/entry_frame.h"

namespace {

using namespace fixture;
constexpr uint32_t kIF = 0x200, kIOPL3 = 0x3000, kNT = 0x4000, kRF = 0x10000, kVM = 0x20000, kAC = 0x40000;
constexpr uint32_t kVIF = 0x80000;
constexpr uint32_t kStackTop = 0x4000;
// Stands for a patch point's linear address; for these tests it has to differ from
// EM_NO_PATCH_POINT.
constexpr uint32_t kPoint = 0x12345;

enum Mode { kReal, kLevel0, kLevel3, kV86 };
// How a POPF is reached: kThroughPoint puts kPoint in emPatchPoint, kAnnounced passes
// EM_MODE_ANNOUNCED to run(), and kPlain does neither, which is the case that logs NEED PATCH when
// IF or IOPL changes.
enum Site { kPlain, kThroughPoint, kAnnounced };

class FlagTest : public Moves {
 protected:
  // Builds the guest anew for one table row, so call it before setting vflags, emPatchPoint or a
  // segment. The patch state and the refusal count are globals and are cleared here, which lets a
  // row expect a count of exactly 0 or 1.
  void enter(Mode m) {
    fresh();
    emPatchState = 0;
    emRefusalCount = 0;
    if (m == kReal) real_mode();
    if (m == kLevel3) level3();
    if (m == kV86) {
      v86_task();
      emCPL = 3;
    }
    frame().kernel.esp = kStackTop;
  }
  // On a 16-bit stack the high half of ESP does not count: 0xabcd3ffc lies at base + 0x3ffc. On a
  // 32-bit stack 0x10ffc is used whole.
  uint32_t stack_linear(uint32_t esp) { return emSegs[EM_SS].base + (emBig(emSegs[EM_SS]) ? esp : esp & 0xffff); }
  // The log since the case began.
  std::string lines() { return log_text().substr(log_start_); }
  // Remembers the log's present length so that lines() leaves out what earlier rows wrote; it has
  // to be called before the instruction runs.
  void mark_log() { log_start_ = log_text().size(); }

 private:
  size_t log_start_ = 0;
};

// Each row starts with a marker set and runs one PUSHF. The image must lack VM and RF: in the
// 32-bit protected-mode row flags of 0x14ad7 push 0x4ad7. A 16-bit push keeps the low word, which
// drops VIF and AC as well.
TEST_F(FlagTest, Pushf) {
  const struct {
    const char* what;
    Mode mode;
    uint32_t flags;
    bool o16;
    int vector;
    uint32_t pushed;
    // The virtual-8086 rows expect the marker to stay at kPoint; in protected and real mode PUSHF
    // must set it back to EM_NO_PATCH_POINT.
    bool marker_reset;
  } rows[] = {
      {"a virtual-8086 task with IOPL 3: without VM and RF", kV86, 0x2 | kVM | kRF | kIOPL3 | kIF | kVIF | kAC, true,
       kOk, 0x2 | kIOPL3 | kIF, false},
      {"a virtual-8086 task, 32-bit: VIF and AC kept", kV86, 0x2 | kVM | kRF | kIOPL3 | kVIF | kAC, false, kOk,
       0x2 | kIOPL3 | kVIF | kAC, false},
      {"a virtual-8086 task below IOPL 3: refused", kV86, 0x2 | kVM, false, kGP, 0, false},
      {"protected mode", kLevel0, 0x2 | kIF | kNT | kRF | 0x8d5, false, kOk, 0x2 | kIF | kNT | 0x8d5, true},
      {"protected mode, 16-bit", kLevel3, 0x2 | kIF | kAC, true, kOk, 0x2 | kIF, true},
      {"real mode", kReal, 0x2 | kIF | kIOPL3, true, kOk, 0x2 | kIF | kIOPL3, true},
  };
  for (const auto& r : rows) {
    enter(r.mode);
    vflags = r.flags;
    emPatchPoint = kPoint;
    const uint32_t width = r.o16 ? 2 : 4;
    const uint32_t below = stack_linear(kStackTop - width);
    // The slot below the stack top gets a pattern first, so that a refused push can be told from
    // one that wrote.
    set_word(below, 0xeeeeeeee, width);
    std::vector<uint8_t> bytes = {0x9c};
    // The virtual-8086 task's and real mode's code is 16-bit; the levels' 32-bit.
    const bool code32 = r.mode == kLevel0 || r.mode == kLevel3;
    // The 0x66 prefix is needed when the wanted size is not the code segment's default: a 16-bit
    // push in 32-bit code, or a 32-bit push in 16-bit code. Both cases make the two flags equal.
    if (r.o16 == code32) bytes.insert(bytes.begin(), 0x66);
    ASSERT_EQ(run(bytes), r.vector) << r.what;
    EXPECT_EQ(vflags, r.flags) << r.what;
    if (r.vector != kOk) {
      EXPECT_EQ(frame().kernel.esp, kStackTop) << r.what;
      // word_at zero-extends a two-byte read, so the pattern is cut to the same width before
      // comparing.
      EXPECT_EQ(word_at(below, width), 0xeeeeeeee & (r.o16 ? 0xffffu : ~0u)) << r.what;
      EXPECT_EQ(emRefusalCount, 1u) << r.what;
      continue;
    }
    EXPECT_EQ(frame().kernel.esp, kStackTop - width) << r.what;
    EXPECT_EQ(word_at(below, width), r.pushed) << r.what;
    EXPECT_EQ(emPatchPoint, r.marker_reset ? EM_NO_PATCH_POINT : kPoint) << r.what;
  }
}

// Each row pops one image over known flags and checks the flags, ESP, the refusal count and the
// log together. A change of IF or IOPL that the level may not make is dropped without an
// exception, whereas a virtual-8086 task below IOPL 3 gets general protection.
TEST_F(FlagTest, Popf) {
  const char* const kNeedIf0to1[] = {"emPOPF: NEED PATCH: New IF 1, Old IF 0\n", "ERROR: NEED PATCH: ", "popf"};
  const char* const kNeedIopl[] = {"emPOPF: NEED PATCH: New IOPL 3, Old IOPL 0\n", "ERROR: NEED PATCH: ", "popf"};
  // In these lines "New" is the IOPL that stays in force and "Stack" the one in the popped image:
  // flags 0x3002 with 0x0002 popped at level 3 log New 3, Stack 0.
  const char* const kKeptIopl3[] = {"emPOPF: Not changing IOPL. New IOPL 3, Stack IOPL 0.\n", "popf"};
  const char* const kKeptIopl0[] = {"emPOPF: Not changing IOPL. New IOPL 0, Stack IOPL 3.\n", "popf"};
  const struct {
    const char* what;
    Mode mode;
    uint32_t flags, popped;
    bool o16;
    // Nonzero in the EM_PATCH_WIN3 row alone, where even level 0 keeps its old IOPL and the popped
    // 0x3002 leaves the flags at 0x2.
    uint32_t patch_state;
    Site site;
    int vector;
    // Mixes old and popped bits. In the reserved-bits row 0x8028 and VM are dropped from the
    // image, RF stays from the old flags and AC is taken from the image. In the 16-bit row AC
    // survives because the high word is not popped.
    uint32_t after;
    const char* const* lines;  // expected in order; null: no NEED PATCH or Not changing line
    size_t count;
  } rows[] = {
      {"level 0, IOPL 0: a popped IF sets IF", kLevel0, 0x2, 0x202, false, 0, kThroughPoint, kOk, 0x202, nullptr, 0},
      {"level 0: the same, unannounced, logs NEED PATCH", kLevel0, 0x2, 0x202, false, 0, kPlain, kOk, 0x202,
       kNeedIf0to1, 3},
      {"level 0: announced by HLT HLT", kLevel0, 0x2, 0x202, false, 0, kAnnounced, kOk, 0x202, nullptr, 0},
      {"level 3, IOPL 0: IF stays clear", kLevel3, 0x2, 0x202, false, 0, kPlain, kOk, 0x2, nullptr, 0},
      {"level 3, IOPL 0: IF stays set", kLevel3, 0x202, 0x2, false, 0, kPlain, kOk, 0x202, nullptr, 0},
      {"level 3, IOPL 3: IF taken", kLevel3, 0x3002, 0x3202, false, 0, kThroughPoint, kOk, 0x3202, nullptr, 0},
      {"level 3: IOPL kept", kLevel3, 0x3002, 0x0002, false, 0, kThroughPoint, kOk, 0x3002, kKeptIopl3, 2},
      {"level 0 of a patched Windows 3.x kernel: IOPL kept", kLevel0, 0x2, 0x3002, false, EM_PATCH_WIN3,
       kThroughPoint, kOk, 0x2, kKeptIopl0, 2},
      {"level 0: IOPL changed, unannounced, logs NEED PATCH", kLevel0, 0x2, 0x3002, false, 0, kPlain, kOk, 0x3002,
       kNeedIopl, 3},
      {"level 0: IOPL changed through a patch point", kLevel0, 0x2, 0x3002, false, 0, kThroughPoint, kOk, 0x3002,
       nullptr, 0},
      {"reserved bits, RF and VM never popped", kLevel0, 0x2 | kRF, 0x802a | kVM | kAC | 0x8d5, false, 0, kPlain, kOk,
       0x2 | kRF | kAC | 0x8d5, nullptr, 0},
      {"16-bit: the high word stays", kLevel0, 0x2 | kAC, 0x0246, true, 0, kThroughPoint, kOk, kAC | 0x246, nullptr,
       0},
      {"virtual-8086 task, IOPL 3: IOPL, VM and VIF kept, reserved bits cleared", kV86, 0x2 | kVM | kIOPL3 | kVIF,
       0x802a | kIF, true, 0, kPlain, kOk, 0x2 | kVM | kIOPL3 | kVIF | kIF, nullptr, 0},
      {"virtual-8086 task below IOPL 3: refused", kV86, 0x2 | kVM, 0x202, true, 0, kPlain, kGP, 0x2 | kVM, nullptr, 0},
      {"real mode: IOPL, NT and IF taken", kReal, 0x2, 0x3202 | kNT, true, 0, kPlain, kOk, 0x7202, nullptr, 0},
  };
  for (const auto& r : rows) {
    enter(r.mode);
    vflags = r.flags;
    emPatchState = r.patch_state;
    // Set for each row in both directions, since a marker left from the row before would suppress
    // the NEED PATCH lines that a kPlain row expects.
    emPatchPoint = r.site == kThroughPoint ? kPoint : EM_NO_PATCH_POINT;
    const uint32_t width = r.o16 ? 2 : 4;
    set_word(stack_linear(kStackTop), r.popped, width);
    std::vector<uint8_t> bytes = {0x9d};
    const bool code32 = r.mode == kLevel0 || r.mode == kLevel3;
    if (r.o16 == code32) bytes.insert(bytes.begin(), 0x66);
    mark_log();
    ASSERT_EQ(run(bytes, 0, r.site == kAnnounced ? EM_MODE_ANNOUNCED : 0), r.vector) << r.what;
    EXPECT_EQ(vflags, r.after) << r.what;
    // ESP rises by the operand's width, 2 or 4, once the pop succeeds; a refused POPF leaves the
    // image on the stack.
    EXPECT_EQ(frame().kernel.esp, r.vector == kOk ? kStackTop + width : kStackTop) << r.what;
    EXPECT_EQ(emRefusalCount, r.vector == kOk ? 0u : 1u) << r.what;
    const std::string log = lines();
    if (r.lines) {
      expect_in_order(log, std::vector<std::string>(r.lines, r.lines + r.count));
    } else {
      // Rows without expected lines include level 3 with IOPL 0, where the popped IF differs but
      // is dropped: as IF does not change, no patch is asked for.
      EXPECT_EQ(log.find("NEED PATCH"), std::string::npos) << r.what << "\n" << log;
      EXPECT_EQ(log.find("Not changing"), std::string::npos) << r.what << "\n" << log;
    }
    // Virtual-8086 rows are left out, as PUSHF in such a task does not reset the marker either.
    if (r.vector == kOk && r.mode != kV86) {
      EXPECT_EQ(emPatchPoint, EM_NO_PATCH_POINT) << r.what;
    }
  }
}

// Both instructions may change bit 0x200 and no other: STI turns 0x3002 into 0x3202. Permission
// compares IOPL with the guest's level, so the virtual-8086 rows depend on enter() having set
// emCPL to 3. A refusal leaves the flags alone and counts once.
TEST_F(FlagTest, CliAndSti) {
  const struct {
    const char* what;
    Mode mode;
    uint32_t flags;
    uint8_t opcode;  // FA CLI, FB STI
    int vector;
    uint32_t after;
  } rows[] = {
      {"CLI at level 0", kLevel0, 0x202, 0xfa, kOk, 0x2},
      {"STI at level 0", kLevel0, 0x2, 0xfb, kOk, 0x202},
      {"CLI at level 3 with IOPL 0: refused", kLevel3, 0x202, 0xfa, kGP, 0x202},
      {"STI at level 3 with IOPL 0: refused", kLevel3, 0x2, 0xfb, kGP, 0x2},
      {"STI at level 3 with IOPL 3", kLevel3, 0x3002, 0xfb, kOk, 0x3202},
      {"CLI in a virtual-8086 task below IOPL 3: refused", kV86, 0x202 | kVM, 0xfa, kGP, 0x202 | kVM},
      {"CLI in a virtual-8086 task with IOPL 3", kV86, 0x3202 | kVM, 0xfa, kOk, 0x3002 | kVM},
      {"STI in real mode", kReal, 0x2, 0xfb, kOk, 0x202},
  };
  for (const auto& r : rows) {
    enter(r.mode);
    vflags = r.flags;
    ASSERT_EQ(run({r.opcode}), r.vector) << r.what;
    EXPECT_EQ(vflags, r.after) << r.what;
    EXPECT_EQ(emRefusalCount, r.vector == kOk ? 0u : 1u) << r.what;
  }
}

// The PUSHF itself is not run. Its opcode is placed before the CLI and its image is written to the
// stack by hand with IF set, as the host would have pushed it. The image is mended when a PUSHF
// stands right before the CLI, the guest is above level 0 and its virtual IF was already clear.
TEST_F(FlagTest, CliBehindANativePushf) {
  const struct {
    const char* what;
    Mode mode;
    uint32_t flags;
    std::vector<uint8_t> code;  // the CLI is the last byte
    // Code and stack size vary apart from each other, because the image must be found by the stack
    // segment's size and not by the code's.
    bool code32, stack32;
    uint32_t esp;
    bool cleared;  // the image at SS:(E)SP loses IF
  } rows[] = {
      {"PUSHF; CLI at level 3 with IF clear", kLevel3, 0x3002, {0x9c, 0xfa}, true, true, 0x3ffc, true},
      {"PUSHFD; CLI", kLevel3, 0x3002, {0x66, 0x9c, 0xfa}, false, false, 0x3ffc, true},
      {"IF still set: the image is the guest's", kLevel3, 0x3202, {0x9c, 0xfa}, true, true, 0x3ffc, false},
      {"at level 0: no host IF in the image", kLevel0, 0x3002, {0x9c, 0xfa}, true, true, 0x3ffc, false},
      {"no PUSHF before", kLevel3, 0x3002, {0x90, 0xfa}, true, true, 0x3ffc, false},
      {"CLI at the segment's first byte", kLevel3, 0x3002, {0xfa}, true, true, 0x3ffc, false},
      {"32-bit code on a 16-bit stack: at SS:SP", kLevel3, 0x3002, {0x9c, 0xfa}, true, false, 0xabcd3ffc, true},
      {"16-bit code on a 32-bit stack: at SS:ESP", kLevel3, 0x3002, {0x9c, 0xfa}, false, true, 0x10ffc, true},
  };
  for (const auto& r : rows) {
    enter(r.mode);
    vflags = r.flags;
    emSegs[EM_CS].flags = r.code32 ? EM_FLAG_DB : 0;
    emSegs[EM_SS].flags = r.stack32 ? EM_FLAG_DB : 0;
    // Raises the limit above 64 KB so that the row with ESP 0x10ffc has its image inside the
    // segment.
    emSegs[EM_SS].highest = 0x1ffff;
    frame().kernel.esp = r.esp;
    const uint32_t image = stack_linear(r.esp);
    // One word is enough, as IF is in the low half of the image whatever size was pushed. Clearing
    // it turns 0x3202 into 0x3002.
    set_word(image, 0x3202, 2);
    // The CLI's offset: 1 behind a plain PUSHF, 2 behind a prefixed one, and 0 when it stands
    // alone with no byte before it in the segment.
    const uint32_t start = uint32_t(r.code.size() - 1);
    // Writes the bytes before the CLI as well; run() then stores the CLI again at the same place
    // and decodes from there.
    put(emSegs[EM_CS].base, r.code);
    ASSERT_EQ(run({0xfa}, start), kOk) << r.what;
    EXPECT_EQ(vflags, r.flags & ~kIF) << r.what;
    EXPECT_EQ(word_at(image, 2), r.cleared ? 0x3002u : 0x3202u) << r.what;
    // The image is changed in place, so ESP must not move.
    EXPECT_EQ(frame().kernel.esp, r.esp) << r.what;
  }
}

}  // namespace
