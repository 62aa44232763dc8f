// The recovery points through which a guest exception raised while the
// emulator works for the guest comes back. A fault met while emulating is
// never returned as a code: the access that meets it raises the guest's
// exception, which jumps to the probe point while a report reads guest
// memory under it, else to the dispatcher's main point.
#pragma once

#include <stdint.h>

#include "runtime/jump.h"

// The main recovery point, armed by the dispatcher. The jump's value is
// EM_RECOVERED | vector; the vector and error are also kept.
extern emrt::JumpBuffer emMainRecovery;
extern bool emMainRecoveryArmed;
extern uint32_t emRaisedVector, emRaisedError;
constexpr int EM_RECOVERED = 0x100;

// Raises the guest exception: to the probe point while it is armed, into the
// delivery's double-fault rule while a delivery is in progress, else to the
// main point (the dispatcher delivers it). With neither armed the emulator has no way back: the line
// and emExit(1).
[[noreturn]] void emRaiseException(uint32_t vector, uint32_t error);
// The guest page fault at linear address: CR2 takes the address unless the
// probe is armed; then vector 14 with error.
[[noreturn]] void emRaisePageFault(uint32_t address, uint32_t error);

// Runs fn(arg) with the probe armed (probes nest). A guest exception raised
// inside ends it: false, with the vector in *vector when given.
bool emProbe(void (*fn)(void*), void* arg, uint32_t* vector = nullptr);
bool emProbeArmed();
// The line a report leaves where a read failed: "<end>", then the
// CATCH_FAULT line with the operation's label.
void emProbeCaught(const char* label);

// emProbe of a callable, logging the CATCH_FAULT line with label when it ends
// by a guest exception; true when it ran to its end.
template <class F>
bool emProbeCall(const char* label, F body) {
  if (emProbe([](void* p) { (*static_cast<F*>(p))(); }, &body)) return true;
  emProbeCaught(label);
  return false;
}
