// The processor's interrupt flag around short critical sections.
#pragma once

#include <hk/system.h>

// Processor flags before interrupts were disabled.
inline unsigned long _V_get_flags_and_cli() {
  unsigned long flags;
  save_flags(flags);
  cli();
  return flags;
}
