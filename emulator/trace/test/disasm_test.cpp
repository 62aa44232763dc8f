// The disassembly line against a golden table: the protected '!' and the ':'
// forms with 16- and 32-bit offsets, symbols and bytes on and off (with the
// padding rule), the routine mark, prefix mnemonics, the SS:ESP column, the
// service name after F0 5F nn, the trap, and the texts of operands that have
// no form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "guest_fixture.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "trace/disasm.h"
#include "trace/symbols.h"

namespace {

using fixture::kCodeBase;
constexpr int kOk = fixture::kNoException;

enum class Mode { Real, Pm16, Pm32 };

// One instruction, the state it is shown under and the exact line expected. bytes_on sets
// emDisasmBytes, routines chooses between a filled and a zeroed routine table, and trap is passed
// on to the line, where EM_NO_TRAP leaves the ;TRAP= suffix out.
struct Golden {
  const char* what;
  Mode mode;
  std::vector<uint8_t> bytes;
  bool bytes_on, routines;
  int trap;
  std::string line;
};

// The text before the SS:ESP column, padded to column 41.
std::string at41(std::string head) { return head + std::string(head.size() < 41 ? 41 - head.size() : 0, ' '); }

// The service's name is the trace build's alone.
const std::string kService = kTraceBuild ? " ;wnUnixCall" : "";

// Every row is decoded at offset 0, so a branch target is the instruction's length plus its
// displacement: E8 with 10 is 5 bytes long and shows 00000015, EB FC is 2 bytes long and 2 - 4
// wraps to FFFE. Signed bytes print as sign and magnitude, F0 as -10 and FB as -05. The SS:ESP
// column stands in the rows for PUSHFD, INT, CALL and ENTER.
const Golden kGolden[] = {
    {"32-bit protected mode, SIB with a 32-bit displacement", Mode::Pm32, {0x8b, 0x84, 0xb3, 0x34, 0x12, 0, 0},
     false, false, EM_NO_TRAP, "0008!00000000   mov     eax,dword [00001234+ebx+esi*4]"},
    {"bytes on: padded to 16 characters up to 7 bytes", Mode::Pm32, {0x8b, 0x84, 0xb3, 0x34, 0x12, 0, 0}, true,
     false, EM_NO_TRAP, "0008!00000000 8B84B334120000     mov     eax,dword [00001234+ebx+esi*4]"},
    {"bytes on: 8 bytes and more are not padded", Mode::Pm32,
     {0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12}, true, false, EM_NO_TRAP,
     "0008!00000000 8184244433221178563412   add     dword [11223344+esp],12345678"},
    {"a negative 8-bit displacement", Mode::Pm32, {0x8b, 0x44, 0x24, 0xf0}, false, false, EM_NO_TRAP,
     "0008!00000000   mov     eax,dword [esp-10]"},
    {"a positive 8-bit displacement, 16-bit addressing", Mode::Pm16, {0x8b, 0x42, 0x7f}, false, false, EM_NO_TRAP,
     "0008!0000   mov     ax,word [bp+si+7F]"},
    {"a 16-bit displacement of mod 2", Mode::Pm16, {0x8b, 0x84, 0x34, 0x12}, false, false, EM_NO_TRAP,
     "0008!0000   mov     ax,word [1234+si]"},
    {"a segment prefix and a direct address", Mode::Pm32, {0x26, 0x8b, 0x05, 0x78, 0x56, 0x34, 0x12}, false,
     false, EM_NO_TRAP, "0008!00000000   mov     eax,dword es:[12345678]"},
    {"the routine mark and the SS:ESP column", Mode::Pm32, {0x9c}, false, true, EM_NO_TRAP,
     at41("0008!00000000 . pushfd  ") + " ;SS:ESP=0018:00000100"},
    {"the SS:ESP column after an operand", Mode::Pm16, {0xcd, 0x21}, false, true, EM_NO_TRAP,
     at41("0008!0000 . int     21") + " ;SS:ESP=0018:0100"},
    {"a line already past column 41", Mode::Pm32, {0x9a, 1, 2, 3, 4, 5, 6}, true, true, EM_NO_TRAP,
     "0008!00000000 9A010203040506   . call    0605:04030201 ;SS:ESP=0018:00000100"},
    {"a prefix mnemonic", Mode::Pm16, {0xf3, 0xa5}, false, false, EM_NO_TRAP,
     "0008!0000   repe    movsw   word [di],word [si]"},
    {"lock", Mode::Pm32, {0xf0, 0x01, 0x18}, false, false, EM_NO_TRAP,
     "0008!00000000   lock    add     dword [eax],ebx"},
    {"the service name after F0 5F nn", Mode::Pm32, {0xf0, 0x5f, 0x16}, false, true, EM_NO_TRAP,
     "0008!00000000 . vexal   16" + kService},
    {"the trap", Mode::Pm32, {0x0f, 0x20, 0xc0}, false, true, 13, "0008!00000000 . mov     eax,cr0 ;TRAP=d"},
    {"real mode: ':' and 4 digits", Mode::Real, {0x0f, 0x22, 0xd8}, false, false, 6,
     "2000:0000   mov     cr3,eax ;TRAP=6"},
    {"immediates: a sign-extended byte", Mode::Pm32, {0x83, 0xc0, 0xfb}, false, false, EM_NO_TRAP,
     "0008!00000000   add     eax,-05"},
    {"immediates: word and byte", Mode::Pm32, {0xc8, 0x10, 0x00, 0x01}, false, false, EM_NO_TRAP,
     at41("0008!00000000   enter   0010,01") + " ;SS:ESP=0018:00000100"},
    {"a 32-bit branch target", Mode::Pm32, {0xe8, 0x10, 0, 0, 0}, false, false, EM_NO_TRAP,
     at41("0008!00000000   call    00000015") + " ;SS:ESP=0018:00000100"},
    {"a 16-bit branch target wraps", Mode::Pm16, {0xeb, 0xfc}, false, false, EM_NO_TRAP,
     "0008!0000   jmp     FFFE"},
    {"the coprocessor's registers", Mode::Pm32, {0xdc, 0xc2}, false, false, EM_NO_TRAP,
     "0008!00000000   fadd    st(2),st"},
    {"an undecodable opcode", Mode::Pm32, {0x0f, 0xff}, true, false, EM_NO_TRAP, "0008!00000000 0FFF               ???     "},
};

class DisasmTest : public fixture::Guest {
 protected:
  void set_mode(Mode m) {
    if (m == Mode::Real) real_mode();
    else protected_mode(m == Mode::Pm32);
    // The expected SS:ESP columns carry this value, as 00000100 with a 32-bit code segment and as
    // 0100 with a 16-bit one.
    frame().kernel.esp = 0x100;
  }
};

TEST_F(DisasmTest, GoldenLines) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.what);
    set_mode(g.mode);
    // The rows share one fixture, so the table is set in both cases; otherwise a row without
    // routines would inherit the marks of the row before it.
    if (g.routines) fill_routines();
    else std::memset(emRoutineTable, 0, sizeof emRoutineTable);
    emDisasmBytes = g.bytes_on;
    // The base is read after set_mode, since the bytes must lie where offset 0 of this row's code
    // segment points.
    put(emSegs[EM_CS].base, g.bytes);
    DecodedInstruction insn;
    ASSERT_EQ(decode(0, &insn), kOk);
    EXPECT_EQ(line(insn, g.trap), g.line);
  }
}

TEST_F(DisasmTest, SymbolsOnAndOff) {
  protected_mode(true);
  ASSERT_TRUE(emAddSym("KernelEntry", 0x10, 0x08, 0));
  // The name is longer than the symbol column, which keeps its first 16 characters,
  // AVeryLongSymbolN. KernelEntry+4 has 13 and is padded with three spaces instead.
  ASSERT_TRUE(emAddSym("AVeryLongSymbolNameOfTwentySix", 0x40, 0x08, 0));
  put(kCodeBase + 0x10, {0x90});
  put(kCodeBase + 0x14, {0x90});
  put(kCodeBase + 0x40, {0x90});
  DecodedInstruction insn;
  ASSERT_EQ(decode(0x10, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000010 KernelEntry         nop     ") << "16 columns, two spaces, the mark";
  ASSERT_EQ(decode(0x14, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000014 KernelEntry+4       nop     ");
  ASSERT_EQ(decode(0x40, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000040 AVeryLongSymbolN    nop     ") << "cut at 16 characters";
  // The same decoded instruction is printed again, so the switch alone accounts for the missing
  // name. The column goes with it: no 16 blanks are left in its place.
  emDisasmSymbols = false;
  EXPECT_EQ(line(insn), "0008!00000040   nop     ");
  // Symbols are back on before offset 0 is tried; left off, the line would look the same and the
  // check for an address below both symbols would prove nothing.
  emDisasmSymbols = true;
  put(kCodeBase, {0x90});
  ASSERT_EQ(decode(0x0, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000000   nop     ") << "no symbol below the address";
}

TEST_F(DisasmTest, AHltAtAPatchPointShowsWhatItReplaced) {
  protected_mode(true);
  HltInit();
  // Patches are registered by linear address, while decode below takes the offset in the code
  // segment: kCodeBase + 0x20 is shown as 0008!00000020.
  ASSERT_NE(HltAddPatch(kCodeBase + 0x20, HLT_OP_PUSHF), nullptr);
  ASSERT_NE(HltAddPatch(kCodeBase + 0x21, HLT_OP_POPF), nullptr);
  // Three equal HLT bytes with patches at the first two only: the third must still print as hlt,
  // so the table decides the text and not the opcode.
  put(kCodeBase + 0x20, {0xf4, 0xf4, 0xf4});
  DecodedInstruction insn;
  ASSERT_EQ(decode(0x20, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000020   PUSHF   ");
  ASSERT_EQ(decode(0x21, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000021   POPF    ");
  ASSERT_EQ(decode(0x22, &insn), kOk);
  EXPECT_EQ(line(insn), "0008!00000022   hlt     ");
  EXPECT_EQ(emHltTable->pool[0].hits + emHltTable->pool[1].hits, 0u) << "the disassembler counts no hit";
}

TEST_F(DisasmTest, OperandsWithoutAFormHaveTheirTexts) {
  protected_mode(true);
  DecodedInstruction insn;
  // A valid decode supplies the address, the mnemonic and the first operand. The loop overwrites
  // just the second operand, so the head of the line stays "mov     eax," in each row.
  ASSERT_EQ(decode_bytes({0xb8, 1, 2, 3, 4}, &insn), kOk);  // MOV EAX, imm32
  const struct {
    uint8_t kind, size;
    const char* text;
  } rows[] = {
      {9, 0, "Bad OP Type"},
      {EM_OPERAND_REGISTER, 0, "Bad OP Type"},
      {EM_OPERAND_IMMEDIATE, EM_SIZE_TBYTE, "unknown imm type"},
      {EM_OPERAND_BRANCH, EM_SIZE_BYTE, "unknown dsp type"},
      {EM_OPERAND_FAR, EM_SIZE_QWORD, "unknown ptr type"},
      {EM_OPERAND_RAW, EM_SIZE_BYTE, "04"},
  };
  // Each row is checked twice, through emOperandText alone and inside the whole line, so a
  // fallback text must also pass through the line without cutting it short.
  for (const auto& r : rows) {
    insn.operands[1].kind = r.kind;
    insn.operands[1].size = r.size;
    // The shift leaves 4, which the raw byte row prints as 04; the other rows print a fixed text
    // that does not show the value.
    insn.operands[1].value = 0x04030201 >> 24;
    char text[64];
    emOperandText(&insn, &insn.operands[1], text, sizeof text);
    EXPECT_STREQ(text, r.text) << int(r.kind) << "/" << int(r.size);
    EXPECT_EQ(line(insn), "0008!00000000   mov     eax," + std::string(r.text));
  }
}

TEST_F(DisasmTest, TheLineGoesIntoTheLogWithItsNewline) {
  protected_mode(false);
  DecodedInstruction insn;
  ASSERT_EQ(decode_bytes({0xfa}, &insn), kOk);
  emDisasm(&insn);
  // The trap number is printed in hex, 13 as d. The call before it passes no trap and gets no
  // suffix, and the log must hold both lines in call order.
  emDisasm(&insn, 13);
  EXPECT_EQ(log_text(), "0008!0000   cli     \n0008!0000   cli      ;TRAP=d\n");
}

}  // namespace
