// Random instruction sequences for the differential runs against Unicorn:
// rows of instruction forms, each with the flags it leaves undefined, in
// real mode and in protected mode at a given privilege level. Operands stay
// inside the compared windows (diff_layout.h); segment loads take
// selectors valid for their register, or now and then one that faults.
#pragma once

#include "diff_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diff {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(unsigned pct) { return below(100) < pct; }
};

// The machine a sequence runs on.
struct StreamKind {
  bool protected_mode;
  bool code32;   // default operand and address size of the code
  unsigned cpl;  // protected mode: 1 or 3
};

// Bytes whose value depends on where the sequence's code lies: the offset
// of a far pointer to `target` (a byte of the sequence) in a segment at
// `base`, a real-mode far pointer (segment `back` paragraphs below the
// target, then the offset), or a call gate to it.
struct Reloc {
  enum Kind : uint8_t { FarOffset, RealFar, Gate } kind;
  size_t at;      // the offset field (FarOffset, RealFar)
  uint8_t width;  // of the offset field
  size_t target;
  uint32_t base;    // FarOffset, Gate: of the target's code segment
  size_t sel_at;    // RealFar: the segment field
  uint16_t back;    // RealFar
  unsigned slot;    // Gate
  uint16_t sel;     // Gate: the target's code segment
  bool gate32;      // Gate
};

struct Row;

// A sequence: the bytes, where each row's instructions begin.
struct Sequence {
  std::vector<uint8_t> bytes;
  size_t fp_from;  // past the FNINIT: from here the x87 state is compared
  std::vector<size_t> starts;
  std::vector<const Row*> rows;
  std::vector<Reloc> relocs;
};

// Flags a row leaves undefined, and its name.
uint32_t undefined_flags(const Row& row);
const char* row_name(const Row& row);
// Flags undefined after stepping the instruction at byte pos of row k (a
// row of two instructions may leave some undefined between them).
uint32_t undefined_after_step(const Sequence& s, size_t k, size_t pos);
// Flags undefined where a run stopped before byte pos: inside a row, those
// it leaves between its instructions; at a row's start, those the row
// before leaves.
uint32_t undefined_before(const Sequence& s, size_t pos);

// Which rows a sequence draws from: all of them, or those that leave no flag
// undefined and are not x87 instructions (for runs compared only at their
// end, where an undefined flag would carry into later results).
enum class RowMix { All, DefinedFlags };
Sequence make_sequence(Rng& r, const StreamKind& kind, unsigned length, RowMix mix = RowMix::All);

// A call gate a sequence needs written before it runs.
struct GateWrite {
  unsigned slot;
  bool gate32;
  uint16_t sel;
  uint32_t offset;
};

// Bytes from..to of b in hex, for the report of a difference.
std::string hex(const std::vector<uint8_t>& b, size_t from, size_t to);

// The bytes of the sequence for code at linear `code_at`, and its gates.
std::vector<uint8_t> relocated(const Sequence& s, uint32_t code_at, std::vector<GateWrite>& gates);

}  // namespace diff
