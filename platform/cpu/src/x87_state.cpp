// The x87 state as others see it: the status word and clearing its exceptions.
#include "core.h"

namespace cpu {

uint16_t x87_status_word(const State& s) { return s.x87.sw; }

void x87_clear_exceptions(State& s) {
  s.x87.sw &= uint16_t(~(FpIE | FpDE | FpZE | FpOE | FpUE | FpPE | FpSF | FpES | FpB));
}

}  // namespace cpu
