// The interpreter and the Unicorn engine side by side on the machine of
// diff_layout.h: a sequence started on both from the same random state,
// stepped one instruction at a time, registers, flags, segment selectors,
// the x87 state and the compared memory (with the descriptor and page
// tables) checked after each.
//
// Unicorn is stepped to the address where the interpreter went (its `until`),
// never by an instruction count: after a run that a count stopped, Unicorn
// reports the next fault raised inside an instruction (#GP and #NP of a
// segment load, #DE, #PF) as a double fault.
#pragma once

#include "cpu/cpu.h"
#include "diff_stream.h"

#include <unicorn/unicorn.h>

#include <functional>
#include <string>

namespace diff {

struct Setup {
  StreamKind kind;
  bool paging;
  // Real mode: every vector leads to one HLT, each through its own CS:IP,
  // so that a run of many instructions stops at an exception (the vector
  // read back from CS) instead of running the handler.
  bool halting_vectors = false;
};

struct Pair;
// Runs seeds 1..seeds, each on a fresh Pair, while run_seed returns true;
// adds each Pair's exceptions to faults.
void for_seeds(const Setup& setup, uint64_t seeds, uint64_t (&faults)[32],
               const std::function<bool(Pair&, uint64_t)>& run_seed);
// Prints " exceptions alike: #v xN ..." and ends the line.
void print_faults(const uint64_t (&faults)[32]);

struct Pair {
  explicit Pair(const Setup& setup);
  ~Pair();
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  // Starts a sequence in code slot `slot` from a random state; returns what
  // went wrong entering it ("" when nothing). Each run takes the next slot.
  std::string start(Rng& r, const Sequence& seq, unsigned slot);
  // Steps both by one instruction; returns a description of a difference
  // ("" when none). stopped: the sequence ends here (an exception).
  std::string step(uint32_t undefined, bool& stopped);
  // Runs ours up to `budget` instructions of seq in one run() (whole
  // blocks, as the engine runs them), theirs to where ours stopped;
  // compares the state there (but the flags undefined there), at an
  // exception too. stopped: the sequence ends here.
  std::string run_whole(uint64_t budget, const Sequence& seq, bool& stopped);
  // The byte of the sequence where the interpreter stands.
  uint32_t position() const;
  // Exceptions both raised alike, by vector.
  uint64_t faults[32] = {};
  bool compare_fp = false;  // the sequence's FNINIT has run on both
  // The x87 status words; ours taking theirs after a known divergence.
  uint16_t ours_fsw() const;
  uint16_t theirs_fsw() const;
  void take_their_fsw();

 private:
  void open_engine();
  std::string enter_protected(Rng& r);
  uint64_t their_pc() const;
  std::string compare(uint32_t undefined);
  std::string advance(uint64_t budget, uint32_t undefined, const Sequence* whole, bool& stopped);
  uint32_t halt_at() const;  // the HLT of halting_vectors
  std::string compare_x87();
  static void on_intr(uc_engine* u, uint32_t n, void* self);

  Setup setup_;
  std::vector<uint8_t> ours_, theirs_;
  std::vector<uint8_t*> frames_;
  cpu::Cpu* c_ = nullptr;
  uc_engine* uc_ = nullptr;
  uint32_t intno_ = ~0u;
  uint32_t code_at_ = 0;  // linear address of the sequence
};

}  // namespace diff
