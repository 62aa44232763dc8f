// Where Unicorn's x87 is known to differ from the processor. A difference
// that one of these explains is counted apart and ends that run of the
// sequence (the two states no longer match) or, for some, lets it go on
// with ours taking their status word; any other fails the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diff {

struct X87View;

struct Divergence {
  const char* what;
  bool (*explains)(const X87View&);
  bool resync;  // ours takes their status word and the run goes on
  unsigned seen;
};
extern Divergence divergences[];
extern const unsigned divergence_count;

// The divergence that explains `diff` at the x87 instruction at code[at]
// (nullptr when none, or when it is not an x87 instruction).
const Divergence* known_divergence(const std::vector<uint8_t>& code, size_t at, uint16_t ours_sw, uint16_t theirs_sw,
                                   const std::string& diff);

// Whether code[at] (past 66/67 prefixes) is an x87 instruction.
bool is_x87(const std::vector<uint8_t>& code, size_t at);

}  // namespace diff
