// The translator's code buffer: one memory file mapped twice, writable at
// one address and executable at another, so that no page is ever both.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(hidden)

namespace cpu {

struct CodeBuffer {
  uint8_t* w;     // the writable view (null: no buffer)
  uintptr_t x;    // the executable view of the same bytes
  uint32_t size;  // bytes in each view
  uint32_t used;  // bytes holding code
};

// Maps size bytes twice; false (and b.w null) when the host refuses.
bool code_open(CodeBuffer& b, uint32_t size);
void code_close(CodeBuffer& b);

}  // namespace cpu

#pragma GCC visibility pop
