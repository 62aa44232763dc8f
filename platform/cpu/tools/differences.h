// The documented differences between the captured 80286 and a 386/486 in
// real mode, and the judge that tells them from faults of the interpreter.
// A rule counts a case only when its condition holds in that case, worked
// out from the test's bytes, registers and memory (instruction_model.h),
// and compares everything the difference does not explain; where it holds,
// an outcome like the 286's is a fault.
#pragma once

#include "vectors.h"

#include <string>

namespace cpu_tools {

struct Case;  // one test whose outcome differs from the capture, as the rules see it

// A structural difference has a condition, worked out from the test alone,
// under which a 386 does not do what the 286 did, and the test that ours is
// what the 386 does; a flag difference leaves flag bits undefined.
struct Difference {
  const char* opcodes;  // file keys it applies to, "*" for all
  const char* rule;
  uint16_t undefined_flags;    // flag rules: bits the 386 leaves undefined
  bool (*holds)(const Case&);  // structural rules: the condition
  bool (*as_386)(const Case&, std::string* why);  // structural rules: ours is the 386's outcome
  int only_vector = VecNone;    // a flag rule only for tests that expect this vector
};
extern const Difference differences[];
extern const unsigned difference_count;

enum class Verdict { Pass, Fail, ByDesign };

struct Judgement {
  Verdict verdict = Verdict::Fail;
  const Difference* rule = nullptr;  // for ByDesign
  std::string why;                   // for Fail: what differs
};

// Judges our outcome of one test of the file `key` ("F7.6"); flag_mask: the
// flag bits compared (the file's defined flags).
Judgement judge(const Json& test, const std::string& key, uint16_t flag_mask, const Outcome& ours);

}  // namespace cpu_tools
