/*
 * Turns a decoded instruction into text. build_line writes the columns from left to right into a
 * TextLine and hands each operand to operand_text, which picks the form by the operand's kind. The
 * public functions then either copy the finished text into the caller's buffer or log it. The two
 * switches are read for each line, so a caller can change them between lines.
 */
#include "disasm.h"

#include "decoder/mnemonics.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "services/service_names.h"
#include "symbols.h"
#include "text_line.h"

bool emDisasmBytes = false;
bool emDisasmSymbols = true;

namespace {

constexpr uint32_t kStackColumn = 41;
constexpr uint32_t kPaddedBytes = 7;  // up to this many bytes are padded to 16 characters
// The register number that marks a far operand as the stack pointer, see is_stack_operand.
constexpr uint8_t kStackPointer = 4;

// The first index is the register class that a register operand keeps in its size field, so the
// rows must stay in the order of the EM_REG_ values. Row 0 belongs to no class.
const char* const kRegisterNames[9][8] = {
    {},
    {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"},
    {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
    {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"},
    {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"},
    {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"},
    {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7"},
    {"tr0", "tr1", "tr2", "tr3", "tr4", "tr5", "tr6", "tr7"},
    {"st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"},
};

// The empty string means that no size word is shown; memory_text then leaves out the blank as
// well.
const char* size_name(uint8_t size) {
  switch (size) {
    case EM_SIZE_BYTE: case EM_SIZE_SBYTE: return "byte";
    case EM_SIZE_WORD: return "word";
    case EM_SIZE_DWORD: case EM_SIZE_FAR16: case EM_SIZE_BOUND16: return "dword";
    case EM_SIZE_QWORD: case EM_SIZE_BOUND32: return "qword";
    case EM_SIZE_TBYTE: return "tbyte";
    case EM_SIZE_FAR32: case EM_SIZE_PSEUDO: return "fword";
    default: return "";
  }
}

// The %lX formats take an unsigned long, which uint32_t need not be.
unsigned long ul(uint32_t v) { return v; }

void memory_text(const DecodedInstruction* in, const Operand* op, TextLine& t) {
  const char* size = size_name(op->size);
  if (*size) t.add("%s ", size);
  if (op->segbase & EM_SEGMENT_PREFIXED) t.add("%s:", kRegisterNames[EM_REG_SEGMENT][emOperandSegment(*op)]);
  t.add("[");
  const bool a32 = in->address_size == 32;
  const uint8_t base = emOperandBase(*op), index = emOperandIndex(*op), mod = emOperandMod(*op);
  const char* const* names = kRegisterNames[a32 ? EM_REG_DWORD : EM_REG_WORD];
  bool any = false;
  // A full displacement, or an address without a base register, puts the number first: mod 2 with
  // BX, SI and 1234 gives [1234+bx+si]. With mod 0 and a base no number is shown.
  if (mod == 2 || base >= EM_NO_REGISTER) {
    t.add(a32 ? "%08lX" : "%04lX", ul(op->value));
    any = true;
  }
  if (base < EM_NO_REGISTER) {
    t.add("%s%s", any ? "+" : "", names[base]);
    any = true;
  }
  if (index < EM_NO_REGISTER) {
    static const char* const kScale[4] = {"", "*2", "*4", "*8"};
    t.add("%s%s%s", any ? "+" : "", names[index], kScale[emOperandScale(*op)]);
  }
  if (mod == 1) {
    // A byte displacement is signed and comes last: FE is -2 and prints as -02. Negating happens
    // in int, so 80 prints correctly as -80.
    const int8_t d = int8_t(op->value);
    t.add(d < 0 ? "-%02lX" : "+%02lX", ul(uint32_t(d < 0 ? -d : d)));
  }
  t.add("]");
}

void immediate_text(const Operand* op, TextLine& t) {
  switch (op->size) {
    case EM_SIZE_BYTE: t.add("%02lX", ul(op->value & 0xff)); break;
    case EM_SIZE_SBYTE: {
      const int8_t v = int8_t(op->value);
      t.add(v < 0 ? "-%02lX" : "+%02lX", ul(uint32_t(v < 0 ? -v : v)));
      break;
    }
    case EM_SIZE_WORD: t.add("%04lX", ul(op->value & 0xffff)); break;
    case EM_SIZE_DWORD: t.add("%08lX", ul(op->value)); break;
    default: t.add("unknown imm type"); break;
  }
}

void operand_text(const DecodedInstruction* in, const Operand* op, TextLine& t) {
  switch (op->kind) {
    case EM_OPERAND_RAW: t.add("%02lX", ul(op->value & 0xff)); break;
    case EM_OPERAND_REGISTER:
      // For a register operand, size is the register class and not a width. The mask keeps the
      // number inside the row.
      if (op->size >= EM_REG_BYTE && op->size <= EM_REG_FPU) t.add("%s", kRegisterNames[op->size][op->reg & 7]);
      else t.add("Bad OP Type");
      break;
    case EM_OPERAND_MEMORY: memory_text(in, op, t); break;
    case EM_OPERAND_IMMEDIATE: immediate_text(op, t); break;
    case EM_OPERAND_BRANCH:
      if (op->size == EM_SIZE_DWORD) t.add("%08lX", ul(op->value));
      else if (op->size == EM_SIZE_WORD) t.add("%04lX", ul(op->value & 0xffff));
      else t.add("unknown dsp type");
      break;
    case EM_OPERAND_FAR:
      if (op->size == EM_SIZE_DWORD) t.add("%04X:%08lX", op->selector, ul(op->value));
      else if (op->size == EM_SIZE_WORD) t.add("%04X:%04lX", op->selector, ul(op->value & 0xffff));
      else t.add("unknown ptr type");
      break;
    default: t.add("Bad OP Type"); break;
  }
}

bool is_stack_operand(const Operand& op) { return op.kind == EM_OPERAND_FAR && op.reg == kStackPointer; }

// A HLT at a HLT patch point shows the instruction it replaced.
const char* mnemonic_of(const DecodedInstruction* in) {
  // Without a mnemonic the unknown entry stands in, so the caller can always print the result.
  if (!in->mnemonic) return emMnemonics[MN_UNKNOWN];
  // This compares pointers, not text, so it matches only a mnemonic taken from this same table.
  if (in->mnemonic == emMnemonics[MN_HLT]) {
    // The patch points are looked up by linear address, hence the segment base is added. Any other
    // answer leaves the HLT as it is.
    switch (HltPeek(in->cs.base + in->start)) {
      case HLT_OP_PUSHF: return "PUSHF";
      case HLT_OP_POPF: return "POPF";
    }
  }
  return in->mnemonic;
}

void build_line(const DecodedInstruction* in, int trap, TextLine& t) {
  const char mode = (in->mode & EM_MODE_PROTECTED) ? '!' : ':';
  t.add(emBig(in->cs) ? "%04X%c%08X " : "%04X%c%04X ", in->cs.selector, mode, in->start);
  if (emDisasmSymbols) {
    // Names are cut or padded to 16 characters. An address without a symbol adds nothing, so its
    // later columns start further left.
    if (const char* symbol = emSymbolLookup(in->cs.selector, in->start)) t.add("%-16.16s  ", symbol);
  }
  if (emDisasmBytes) {
    // Padding counts from where the bytes begin, as the symbol before them is optional. Three
    // bytes take 6 characters and get 10 blanks; eight fill the 16 exactly, and more push the rest
    // of the line right.
    const uint32_t from = t.length;
    for (uint32_t i = 0; i < in->count && i < EM_MAX_INSTRUCTION; ++i) t.add("%02X", in->bytes[i]);
    if (in->count <= kPaddedBytes) t.pad(from + 16);
    t.add(" ");
  }
  t.add(in->routine ? ". " : "  ");
  if (in->prefix) t.add("%-8s", in->prefix);
  t.add("%-8s", mnemonic_of(in));
  for (int i = 0; i < 3; ++i) {
    const Operand& op = in->operands[i];
    if (!emOperandPresent(op)) continue;
    // The third slot can hold the stack pointer belonging to the instruction, which is shown as a
    // remark at a fixed column instead of after a comma.
    if (i == 2 && is_stack_operand(op)) {
      t.pad(kStackColumn);
      t.add(" ;SS:ESP=");
    } else if (i > 0 && emOperandPresent(in->operands[i - 1])) {
      // The comma depends on the slot just before, so an operand that follows an empty slot gets
      // none.
      t.add(",");
    }
    operand_text(in, &op, t);
  }
  // The first operand's value selects the service name.
  if (kTraceBuild && in->mnemonic == emMnemonics[MN_VEXAL]) t.add(" ;%-8s", emVexalFuncName(in->operands[0].value));
  if (trap != EM_NO_TRAP) t.add(" ;TRAP=%x", trap);
}

}  // namespace

void emOperandText(const DecodedInstruction* insn, const Operand* operand, char* out, size_t size) {
  TextLine t;
  operand_text(insn, operand, t);
  emrt::strlcpy(out, t.text, size);
}

void emDisasmLine(const DecodedInstruction* insn, int trap, char* out, size_t size) {
  TextLine t;
  build_line(insn, trap, t);
  emrt::strlcpy(out, t.text, size);
}

void emDisasm(const DecodedInstruction* insn, int trap) {
  TextLine t;
  build_line(insn, trap, t);
  emLog("%s\n", t.text);
  emLogFlush();
}
