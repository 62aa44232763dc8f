// The emulator's decoder against two peers: GNU objdump (i8086 and i386
// modes, Intel syntax) and the project's CPU interpreter. Generated streams
// cover every one-byte, 0F, group and coprocessor opcode with ModRM, SIB,
// displacement and immediate variants, each prefix and the WAIT forms, in
// 16- and 32-bit code. The decoded length must equal objdump's and, where it
// decodes the instruction, the interpreter's; mnemonics and operand texts
// must agree with objdump's after a normalisation of notation (sizes, hex
// forms, the order of an address's terms, segment names, which only objdump
// prints for default segments). What differs by design is a row of
// kDifferences, not a case in the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/cpu/src/core.h"
#include "decoder/decoder.h"
#include "decoder/opcode_record.h"
#include "descriptors/segment_registers.h"
#include "guest_fixture.h"
#include "trace/disasm.h"

namespace {

// A sample fills 15 bytes. Even when a short instruction leaves its tail to be decoded as further
// ones, the last of these starts at byte 14 at the latest and ends by byte 29, so objdump is back
// in step on the one-byte NOPs well before the next slot at 48.
constexpr uint32_t kSlot = 48;  // each instruction in a slot of its own, NOPs after
constexpr uint8_t kNop = 0x90;

struct Sample {
  std::vector<uint8_t> bytes;  // 15 bytes: the instruction and bytes it may take
};

// Bytes after the opcode: ModRM variants (every reg, every mod, SIB and the
// direct forms), then a SIB byte and a pattern the displacement and
// immediates are taken from.
const uint8_t kModRmForms[][2] = {{0, 0}, {0, 4}, {0, 5}, {0, 6}, {1, 1}, {1, 4}, {2, 2}, {2, 4}, {3, 3}, {3, 7}};
const uint8_t kSibs[8] = {0x24, 0x8d, 0xb3, 0x45, 0x0c, 0x65, 0xfe, 0x5d};
const uint8_t kPattern[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x81, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

// The heads passed in have two to four bytes; with the SIB byte and the 14 pattern bytes that
// makes at least 17, so the resize to 15, the longest x86 instruction, cuts and does not pad.
Sample make(std::vector<uint8_t> head, uint8_t sib) {
  head.push_back(sib);
  for (uint8_t b : kPattern) head.push_back(b);
  head.resize(15);
  return Sample{head};
}

bool is_prefix(uint8_t b) {
  const uint8_t c = emOneByteMap[b].cls;
  return c == EM_CLASS_PREFIX || c == EM_CLASS_SEGMENT;
}

// Every opcode of head's map (head + op), with ModRM variants where it takes one.
void opcodes(std::vector<Sample>* out, std::vector<uint8_t> head, bool two_byte) {
  for (int op = 0; op < 256; ++op) {
    // In the one-byte map a prefix or 0F would only begin a longer instruction; generate() covers
    // those separately.
    if (!two_byte && (is_prefix(uint8_t(op)) || op == 0x0f)) continue;
    std::vector<uint8_t> h = head;
    h.push_back(uint8_t(op));
    // Each opcode gets all 80 variants (8 reg values times 10 forms), with or without a ModRM byte
    // of its own. Where it has none, the same bytes serve as immediates or are left over, so no
    // table of ModRM opcodes is needed here.
    for (int reg = 0; reg < 8; ++reg)
      for (const auto& f : kModRmForms) {
        std::vector<uint8_t> m = h;
        // The form {2, 4} with reg 3 gives 80 | 18 | 04 = 9C. In 32-bit addressing rm 4 calls for
        // the SIB byte that make() appends; in 16-bit addressing that same byte becomes the start
        // of the displacement.
        m.push_back(uint8_t(f[0] << 6 | reg << 3 | f[1]));
        out->push_back(make(m, kSibs[reg]));
      }
  }
}

std::vector<Sample> generate() {
  std::vector<Sample> out;
  opcodes(&out, {}, false);
  opcodes(&out, {0x0f}, true);
  for (uint8_t p : {0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3}) {
    for (int op = 0; op < 256; ++op) {
      if (is_prefix(uint8_t(op))) continue;
      // 84 is a memory form (mod 2, rm 4) and C1 on the next line a register form (mod 3, rm 1).
      // 0F is not skipped in this loop: there 84 and C1 become the second opcode byte, giving a
      // near JZ and an XADD behind each prefix.
      out.push_back(make({p, uint8_t(op), 0x84}, 0x8d));
      out.push_back(make({p, uint8_t(op), 0xc1}, 0x24));
    }
  }
  // Steps of 7 give 37 ModRM values for each escape opcode. As 7 has no factor in common with 8,
  // the rm field still runs through all its values.
  for (uint8_t esc = 0xd8; esc <= 0xdf; ++esc)
    for (int m = 0; m < 256; m += 7) out.push_back(make({0x9b, esc, uint8_t(m)}, 0x24));
  // An operand-size prefix between WAIT and the coprocessor opcode, an order the loop above does
  // not produce.
  out.push_back(make({0x9b, 0x66, 0xd9, 0x38}, 0x24));
  return out;
}

// objdump's line for one slot: length and text.
struct Peer {
  // Stays -1 for a slot that objdump printed no line for; no decoded length equals that, so the
  // gap is reported as a length mismatch.
  int length = -1;
  std::string text;
};

std::vector<Peer> objdump(const std::vector<Sample>& samples, bool code32, const std::string& dir) {
  const std::string bin = dir + "/stream.bin";
  {
    // The inner block ends the stream's life, so the file is flushed and closed before objdump
    // opens it.
    std::ofstream f(bin, std::ios::binary);
    for (const Sample& s : samples) {
      std::vector<uint8_t> slot = s.bytes;
      slot.resize(kSlot, kNop);
      f.write(reinterpret_cast<const char*>(slot.data()), std::streamsize(slot.size()));
    }
  }
  // -z keeps runs of zero bytes from being folded away, and a width of 16 puts the bytes of even
  // the longest instruction on one line, which lets the loop below take the number of bytes
  // printed as the length.
  const std::string cmd = std::string("objdump -D -b binary -z --insn-width=16 -M intel -m ") +
                          (code32 ? "i386" : "i8086") + " " + bin;
  std::vector<Peer> peers(samples.size());
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return peers;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    // A disassembly line is an address with a colon, a tab, the bytes, a tab and the text; headers
    // and blank lines lack one of these and are skipped.
    if (t1 == std::string::npos || t2 == std::string::npos || line.find(':') > t1) continue;
    const unsigned long at = std::stoul(line.substr(0, line.find(':')), nullptr, 16);
    // Only the instruction at the start of a slot counts. Address 60 hexadecimal is 96 = 2 * 48
    // and belongs to sample 2; 62 is a leftover of the same slot and is dropped.
    if (at % kSlot || at / kSlot >= samples.size()) continue;
    std::istringstream bytes(line.substr(t1 + 1, t2 - t1 - 1));
    int n = 0;
    for (std::string b; bytes >> b;) ++n;
    peers[at / kSlot] = Peer{n, line.substr(t2 + 1)};
  }
  pclose(p);
  return peers;
}

// ---- normalisation of the two notations ----

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void erase_all(std::string* s, const std::string& what) {
  // The search starts over after each removal, so `what` must not be empty: it would be found at 0
  // for ever.
  for (size_t at; (at = s->find(what)) != std::string::npos;) s->erase(at, what.size());
}

bool is_hex_word(const std::string& s) {
  // x86 register names contain a letter beyond F, so a bare "1F" can be told from a register
  // without a prefix.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
}

// A number of either notation ("0x1f", "-0x1f", "1F", "-1F", "+1F"), mod 2^16.
bool number(std::string s, uint32_t* v) {
  // A sign is folded into the value: "-0x1f" and "FFE1" both give ffe1, so a negative displacement
  // matches the same one written unsigned.
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.rfind("0x", 0) == 0) s.erase(0, 2);
  // Eight digits are the most that fit 32 bits. On refusal *v keeps its old value, so callers look
  // at it only after true.
  if (!is_hex_word(s) || s.size() > 8) return false;
  uint32_t x = uint32_t(std::stoul(s, nullptr, 16));
  *v = (negative ? 0u - x : x) & 0xffff;
  return true;
}

std::string hex(uint32_t v) {
  char b[16];
  // The # keeps a number apart from a register name in the canonical text; rows of kDifferences
  // rely on it ("#3").
  std::snprintf(b, sizeof b, "#%x", v & 0xffff);
  return b;
}

// "[...]" with its terms: registers sorted (scale 1 and objdump's eiz left
// out), the displacement summed.
std::string memory(const std::string& inside) {
  std::vector<std::string> regs;
  uint32_t disp = 0;
  size_t i = 0;
  while (i < inside.size()) {
    // Searching from i + 1 leaves a leading sign with its term: "bx+si-0x10" splits into "bx",
    // "+si" and "-0x10" and comes out as "[bx+si+#fff0]".
    size_t j = inside.find_first_of("+-", i + 1);
    if (j == std::string::npos) j = inside.size();
    std::string term = inside.substr(i, j - i);
    i = j;
    uint32_t v;
    if (number(term, &v)) {
      disp += v;
      continue;
    }
    if (term[0] == '+') term.erase(0, 1);
    if (term.size() > 2 && term.compare(term.size() - 2, 2, "*1") == 0) term.resize(term.size() - 2);
    // Tested as a beginning, since a scale other than 1 is still attached at this point ("eiz*2").
    if (term.rfind("eiz", 0) == 0) continue;
    regs.push_back(term);
  }
  std::sort(regs.begin(), regs.end());
  std::string out = "[";
  for (const std::string& r : regs) out += r + "+";
  // The displacement is written even when it is zero, so "[bx]" and "[bx+0x0]" both become
  // "[bx+#0]".
  return out + hex(disp) + "]";
}

// One operand's canonical text.
std::string canon_operand(std::string o) {
  // The steps depend on their order: the size words are only recognised in lower case and without
  // "ptr", and the segment is only at the front once the size is off. "WORD PTR ds:0x1234" goes
  // through "word ds:0x1234" and "[0x1234]" to "word [#1234]".
  o = lower(o);
  erase_all(&o, " ptr");
  std::string size;
  for (const char* s : {"byte ", "word ", "dword ", "qword ", "tbyte ", "fword ", "xmmword "}) {
    if (o.rfind(s, 0) == 0) {
      size = s;
      o.erase(0, size.size());
    }
  }
  // Segments: objdump names default ones too; direct addresses have no brackets there.
  const size_t colon = o.find(':');
  // A colon at index 2 follows a segment name. In a far pointer such as "0x4433:0x2211" it comes
  // later, and that case is handled further down.
  if (colon == 2 && o.size() > 3) {
    o.erase(0, 3);
    if (o[0] != '[') o = "[" + o + "]";
  }
  if (o == "st(0)") o = "st";
  uint32_t v;
  if (!o.empty() && o[0] == '[' && o.back() == ']') return size + memory(o.substr(1, o.size() - 2));
  const size_t far = o.find(':');
  uint32_t sel;
  if (far != std::string::npos && number(o.substr(0, far), &sel) && number(o.substr(far + 1), &v))
    return hex(sel) + ":" + hex(v);
  if (number(o, &v)) return size + hex(v);
  return size + o;
}

std::vector<std::string> split_operands(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  // Commas inside brackets do not split. An empty last piece is dropped, so an instruction without
  // operands yields an empty list and not one empty operand.
  for (char c : s) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// objdump's text as mnemonic and canonical operands, its prefixes left out.
struct Parsed {
  std::string mnemonic;
  std::vector<std::string> operands;
};

Parsed parse_objdump(const std::string& text) {
  static const char* const kPrefixes[] = {"es", "cs", "ss", "ds", "fs", "gs", "data16", "data32", "addr16",
                                          "addr32", "lock", "rep", "repz", "repnz", "repe", "repne", "bnd",
                                          "xacquire", "xrelease", "notrack"};
  // Notes on a mnemonic ("feni(8087 only)") are no part of it.
  std::string plain = text;
  const size_t note = plain.find('(');
  // The " only)" test spares the parentheses of operands: "st(1)" stays, while "feni(8087 only)"
  // is cut to "feni".
  if (note != std::string::npos && plain.find(" only)", note) != std::string::npos)
    plain.erase(note, plain.find(')', note) - note + 1);
  std::istringstream in(plain);
  Parsed p;
  std::string word;
  // Stops at the first word that is no prefix. If the text has nothing but prefixes, the last one
  // stays in `word` and serves as the mnemonic.
  while (in >> word) {
    if (std::find(std::begin(kPrefixes), std::end(kPrefixes), word) == std::end(kPrefixes)) break;
  }
  p.mnemonic = word;
  std::string rest;
  std::getline(in, rest);
  for (std::string& o : split_operands(rest)) {
    o.erase(0, o.find_first_not_of(' '));
    p.operands.push_back(canon_operand(o));
  }
  return p;
}

// parse_ours drops such an operand, because objdump's text has no counterpart for it.
bool is_stack_operand(const Operand& o) { return o.kind == EM_OPERAND_FAR && o.reg == 4; }

Parsed parse_ours(const DecodedInstruction& insn, uint32_t slot_address) {
  Parsed p;
  p.mnemonic = insn.mnemonic;
  for (const Operand& o : insn.operands) {
    if (!emOperandPresent(o) || is_stack_operand(o)) continue;
    if (o.kind == EM_OPERAND_BRANCH) {
      // The emulator decodes each sample at offset 0, objdump at its place in the stream, so the
      // slot's address is added to branch targets. For sample 2 at 60 hexadecimal, a target of 12
      // becomes 72; hex() cuts the sum to 16 bits as it does for objdump's number.
      p.operands.push_back(hex(o.value + slot_address));
      continue;
    }
    char text[96];
    emOperandText(&insn, &o, text, sizeof text);
    // Our own text takes the same route as objdump's, so a change to canon_operand acts on both
    // sides of the comparison.
    p.operands.push_back(canon_operand(text));
  }
  return p;
}

// ---- what differs by design ----

enum class Difference {
  EmulatorOnly,  // the emulator's own decoding (trap encodings, 386 names): not compared
  NotOn486,      // instructions of later processors, undefined in the emulator's maps: not compared
  BothInvalid,   // undefined on both sides: no length to agree on
  Mnemonic,      // the same instruction under another name
  Operands,      // the same operands written otherwise
  Interpreter,   // the interpreter decodes it otherwise
};

// One accepted difference. The first three kinds take a sample out of the comparison altogether,
// the last three excuse a single failed check. `when` sees the opcode without its prefixes and
// both canonical texts; `what` is the message shown when a row has stopped matching.
struct Row {
  const char* what;
  Difference kind;
  bool (*when)(const DecodedInstruction& insn, const std::vector<uint8_t>& opcode, const Parsed& ours,
               const Parsed& theirs);
};

// The bytes of the instruction after its prefixes.
std::vector<uint8_t> opcode_of(const DecodedInstruction& insn) {
  uint32_t i = 0;
  while (i < insn.count && is_prefix(insn.bytes[i])) ++i;
  // Empty when the instruction consists of prefixes alone, which is why the rows check the size
  // before they index the opcode.
  return std::vector<uint8_t>(insn.bytes + i, insn.bytes + insn.count);
}

bool in_range(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }
// The emulator's names for undefined encodings, the second one for coprocessor opcodes.
bool invalid_here(const Parsed& ours) { return ours.mnemonic == "???" || ours.mnemonic == "f???"; }
bool names(const Parsed& ours, const Parsed& theirs, const char* a, const char* b) {
  return ours.mnemonic == a && theirs.mnemonic == b;
}

// The operands without their size words.
std::vector<std::string> sizeless(std::vector<std::string> operands) {
  for (std::string& o : operands) {
    const size_t space = o.find(' ');
    // A size word is cut only when a bracket follows it: "byte [#2211]" becomes "[#2211]", other
    // operands stay as they are.
    if (space != std::string::npos && o.find('[') == space + 1) o.erase(0, space + 1);
  }
  return operands;
}
// The operands with each word register named as its doubleword register.
std::vector<std::string> widened(std::vector<std::string> operands) {
  static const char* const kWords[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  for (std::string& o : operands)
    if (std::find(std::begin(kWords), std::end(kWords), o) != std::end(kWords)) o = "e" + o;
  return operands;
}

// Within one kind the order matters: only the first row that matches is counted, and the test
// fails for a row with no match. A broad row put before a narrower one of its kind can therefore
// starve it.
const Row kDifferences[] = {
    {"the trap encodings: LOCK 50-54 and 5F select the service trap, the 0F 00 and 0F 01 groups, LAR, LSL, CPUID",
     Difference::EmulatorOnly,
     [](const DecodedInstruction& in, const std::vector<uint8_t>& op, const Parsed& ours, const Parsed&) {
       // 50-54 and 5F are normally PUSH and POP. When the emulator decodes them as such, the row
       // does not apply and the instruction is compared like any other.
       return in.bytes[0] != 0x0f && !op.empty() && (in_range(op[0], 0x50, 0x54) || op[0] == 0x5f) &&
              ours.mnemonic != "push" && ours.mnemonic != "pop";
     }},
    {"the trap records at 0F 50-53 and 0F 5F (SSE instructions there)", Difference::EmulatorOnly,
     [](const DecodedInstruction&, const std::vector<uint8_t>& op, const Parsed&, const Parsed&) {
       return op.size() > 1 && op[0] == 0x0f && (in_range(op[1], 0x50, 0x53) || op[1] == 0x5f);
     }},
    {"0F 07 is the 386's LOADALL (SYSRET there)", Difference::EmulatorOnly,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "loadall", "sysret");
     }},
    {"undefined on both sides", Difference::BothInvalid,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return invalid_here(ours) && theirs.mnemonic == "(bad)";
     }},
    {"0F opcodes and 0F 01 register forms of later processors", Difference::NotOn486,
     [](const DecodedInstruction&, const std::vector<uint8_t>& op, const Parsed& ours, const Parsed&) {
       // The test asks for BothInvalid first, so an instruction that gets here is one objdump has
       // a name for.
       return !op.empty() && op[0] == 0x0f && invalid_here(ours);
     }},
    {"coprocessor forms of later processors (FCMOVcc, FCOMI, FUCOMI, FISTTP, FFREEP)", Difference::NotOn486,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return ours.mnemonic == "f???" && theirs.mnemonic != "(bad)";
     }},
    {"C4 and C5 with a register operand: VEX prefixes there, invalid LES and LDS here", Difference::NotOn486,
     [](const DecodedInstruction&, const std::vector<uint8_t>& op, const Parsed& ours, const Parsed& theirs) {
       return !op.empty() && (op[0] == 0xc4 || op[0] == 0xc5) && ours.mnemonic == "???" &&
              theirs.mnemonic.rfind('v', 0) == 0;
     }},
    {"string instructions: the size in the name here, in the operands there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       static const char* const kStrings[] = {"movs", "cmps", "stos", "lods", "scas", "ins", "outs"};
       const std::string& t = theirs.mnemonic;
       // Exactly one letter more than objdump's name, as "movsb" against "movs".
       return std::find(std::begin(kStrings), std::end(kStrings), t) != std::end(kStrings) &&
              ours.mnemonic.size() == t.size() + 1 && ours.mnemonic.compare(0, t.size(), t) == 0;
     }},
    {"objdump marks an operand size set by a prefix in the name (w, d)", Difference::Mnemonic,
     [](const DecodedInstruction& in, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       // For opcodes of the 0F map a first byte other than 0F means that a prefix is present.
       // Without one this row does not match, and the descriptor-table instructions fall to the
       // next row.
       return in.bytes[0] != 0x0f && (theirs.mnemonic == ours.mnemonic + "w" || theirs.mnemonic == ours.mnemonic + "d");
     }},
    {"descriptor-table loads and stores: objdump marks every operand size in the name", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return (ours.mnemonic == "lgdt" || ours.mnemonic == "lidt" || ours.mnemonic == "sgdt" ||
               ours.mnemonic == "sidt") &&
              (theirs.mnemonic == ours.mnemonic + "w" || theirs.mnemonic == ours.mnemonic + "d");
     }},
    {"PUSHAD, POPAD, PUSHFD, POPFD, IRETD: objdump's 32-bit code names them without d", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return ours.mnemonic.size() > 1 && ours.mnemonic.back() == 'd' &&
              ours.mnemonic.substr(0, ours.mnemonic.size() - 1) == theirs.mnemonic;
     }},
    {"JCXZ and JECXZ: named by operand size here, by address size there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "jcxz", "jecxz") || names(ours, theirs, "jecxz", "jcxz");
     }},
    {"CC: INT 3 here, INT3 there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "int", "int3");
     }},
    {"CC: the 3 is an operand here", Difference::Operands,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       // Name and operands are checked separately, so CC needs this row besides the one above; 66
       // 90 has a pair of rows for the same reason.
       return theirs.mnemonic == "int3" && ours.operands == std::vector<std::string>{"#3"} && theirs.operands.empty();
     }},
    {"9B alone: WAIT here, FWAIT there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "wait", "fwait");
     }},
    {"the shift group's /6: SAL here, SHL there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "sal", "shl");
     }},
    {"F3 90 is a NOP here, PAUSE there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "nop", "pause");
     }},
    {"66 90 is a NOP here, an XCHG there", Difference::Mnemonic,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return names(ours, theirs, "nop", "xchg");
     }},
    {"66 90: no operands here", Difference::Operands,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return ours.mnemonic == "nop" && theirs.mnemonic == "xchg" && ours.operands.empty();
     }},
    {"BSWAP with a 16-bit operand size (undefined): the doubleword register here", Difference::Operands,
     [](const DecodedInstruction& in, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return ours.mnemonic == "bswap" && in.operand_size == 16 && theirs.operands.size() == 1 &&
              ours.operands[0] == "e" + theirs.operands[0];
     }},
    {"INVLPG's operand: no size here, a byte there", Difference::Operands,
     [](const DecodedInstruction&, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       return ours.mnemonic == "invlpg" && theirs.operands.size() == 1 && theirs.operands[0] == "byte " + ours.operands[0];
     }},
    {"the memory offsets of A0-A3 and the pseudo-descriptors: objdump writes no size", Difference::Operands,
     [](const DecodedInstruction&, const std::vector<uint8_t>& op, const Parsed& ours, const Parsed& theirs) {
       const bool pseudo = ours.mnemonic == "lgdt" || ours.mnemonic == "lidt" || ours.mnemonic == "sgdt" ||
                           ours.mnemonic == "sidt";
       // The operands must be equal once our size words are gone, so a wrong address in these
       // instructions is still reported.
       return (pseudo || (!op.empty() && in_range(op[0], 0xa0, 0xa3))) && sizeless(ours.operands) == theirs.operands;
     }},
    {"a word register of 32-bit code (MOV with a segment register, LAR, LSL, SLDT, STR, SMSW): objdump names the "
     "doubleword register",
     Difference::Operands,
     [](const DecodedInstruction& in, const std::vector<uint8_t>&, const Parsed& ours, const Parsed& theirs) {
       // Widening touches bare word registers only: "ax,ds" becomes "eax,ds" and then has to match
       // completely.
       return in.operand_size == 32 && widened(ours.operands) == theirs.operands;
     }},
    {"WAIT before a coprocessor instruction is part of it here, an instruction of its own in the interpreter",
     Difference::Interpreter,
     [](const DecodedInstruction& in, const std::vector<uint8_t>&, const Parsed&, const Parsed&) {
       // The interpreter stops after the 9B byte, so its length is shorter by the whole
       // coprocessor instruction.
       return (in.prefixes & EM_PREFIX_WAIT) != 0;
     }},
};

std::string bytes_text(const std::vector<uint8_t>& b, size_t n) {
  std::string s;
  char x[4];
  for (size_t i = 0; i < n && i < b.size(); ++i) {
    std::snprintf(x, sizeof x, "%02X ", b[i]);
    s += x;
  }
  return s;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// The interpreter's length, or -1 where it does not decode the instruction.
class Interpreter {
 public:
  Interpreter() : cpu_(cpu::create(cpu::Bus{})) {
    // 0F 04 is an unassigned opcode. The handler the interpreter gives it serves as the mark for
    // "undefined", which length() compares others with; cpu_ must exist by then, as handler()
    // decodes through it.
    undefined_ = handler({0x0f, 0x04});
  }
  ~Interpreter() { cpu::destroy(cpu_); }
  int length(const std::vector<uint8_t>& bytes, bool code32) {
    cpu_->code32 = code32;
    uint8_t buf[cpu::FetchBuf];
    // The buffer is filled with NOPs first, so whatever the decoder fetches beyond the sample has
    // a fixed value.
    std::memset(buf, kNop, sizeof buf);
    std::memcpy(buf, bytes.data(), std::min(bytes.size(), sizeof buf));
    cpu::Insn in{};
    // Three outcomes count as not decoded: the decoder fails, it picks the undefined handler, or
    // it leaves no handler at all.
    if (!cpu::decode_at(*cpu_, buf, cpu::MaxLen, in) || in.fn == undefined_ || !in.fn) return -1;
    return in.len;
  }

 private:
  cpu::Handler handler(std::vector<uint8_t> bytes) {
    bytes.resize(cpu::FetchBuf, kNop);
    cpu::Insn in{};
    cpu::decode_at(*cpu_, bytes.data(), cpu::MaxLen, in);
    return in.fn;
  }
  cpu::Cpu* cpu_;
  cpu::Handler undefined_;
};

class DecoderPeers : public fixture::Guest {};

// Each sample is decoded by the emulator and set against objdump's line for the same slot and the
// interpreter's length. Mismatches that no row explains are gathered by kind and reported after
// both code sizes have run, so one systematic error gives a single failure with a count and an
// example.
TEST_F(DecoderPeers, LengthsAndTextsAgree) {
  const std::vector<Sample> samples = generate();
  Interpreter interpreter;
  std::map<std::string, std::pair<int, std::string>> unexplained;  // kind of mismatch: count, first example
  std::vector<int> used(std::size(kDifferences));
  int compared = 0, interpreter_compared = 0;
  for (const bool code32 : {false, true}) {
    SCOPED_TRACE(code32 ? "32-bit code" : "16-bit code");
    const std::vector<Peer> peers = objdump(samples, code32, dir());
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      protected_mode(code32);
      // decode() is asked for offset 0, so the bytes go to the base of the code segment.
      put(emSegs[EM_CS].base, s.bytes);
      DecodedInstruction insn;
      ASSERT_EQ(decode(0, &insn), fixture::kNoException) << bytes_text(s.bytes, 15);
      const Parsed peer = parse_objdump(peers[i].text);
      const std::vector<uint8_t> op = opcode_of(insn);
      const Parsed ours = parse_ours(insn, uint32_t(i * kSlot));
      auto explains = [&](Difference kind) {
        for (size_t r = 0; r < std::size(kDifferences); ++r)
          if (kDifferences[r].kind == kind && kDifferences[r].when(insn, op, ours, peer)) {
            // The count is shared by both code sizes, so a row that applies in only one of them is
            // still in use.
            ++used[r];
            return true;
          }
        return false;
      };
      // These kinds come before any check, since there is no common length or text to compare for
      // them.
      if (explains(Difference::EmulatorOnly) || explains(Difference::BothInvalid) ||
          explains(Difference::NotOn486))
        continue;
      ++compared;
      const std::string example = std::string(code32 ? "32: " : "16: ") + bytes_text(s.bytes, insn.count) +
                                  " ours '" + insn.mnemonic + " " + joined(ours.operands) + "' objdump '" +
                                  peers[i].text + "'";
      auto note = [&](const std::string& kind) {
        auto& u = unexplained[kind];
        if (u.first++ == 0) u.second = example;
      };
      // With different lengths the two sides have read different instructions; comparing their
      // texts would only add follow-up failures.
      if (peers[i].length != insn.count) {
        note("length " + ours.mnemonic + "/" + peer.mnemonic);
        continue;
      }
      const int theirs = interpreter.length(s.bytes, code32);
      if (theirs >= 0) {
        ++interpreter_compared;
        // explains() is called only after a mismatch has been found, here and in the two checks
        // below. Asking it first would count rows that excuse nothing and hide the ones that are
        // out of date.
        if (theirs != insn.count && !explains(Difference::Interpreter)) note("interpreter length " + ours.mnemonic);
      }
      if (ours.mnemonic != peer.mnemonic && !explains(Difference::Mnemonic))
        note("mnemonic " + ours.mnemonic + "/" + peer.mnemonic);
      if (ours.operands != peer.operands && !explains(Difference::Operands))
        note("operands of " + ours.mnemonic + ": '" + joined(ours.operands) + "' / '" + joined(peer.operands) + "'");
    }
  }
  std::printf("compared %d instructions with objdump, %d with the interpreter\n", compared, interpreter_compared);
  for (const auto& [kind, u] : unexplained) ADD_FAILURE() << u.first << " x " << kind << "\n  e.g. " << u.second;
  for (size_t r = 0; r < std::size(kDifferences); ++r)
    EXPECT_GT(used[r], 0) << "a difference that no longer occurs: " << kDifferences[r].what;
  // Lower limits, so that the test cannot pass because the generator shrank, a row excluded too
  // much or the interpreter turned down most samples.
  EXPECT_GT(compared, 60000);
  EXPECT_GT(interpreter_compared, 50000);
}

}  // namespace
