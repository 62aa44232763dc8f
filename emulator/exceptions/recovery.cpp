/*
 * Brings a guest exception out of nested emulator calls by a long jump. An armed probe takes it
 * first and leaves the guest's state alone. Otherwise the snapshot is restored, and the exception
 * goes into the delivery in progress or to the main point.
 */
#include "recovery.h"

#include "delivery.h"
#include "guest_snapshot.h"

#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"

emrt::JumpBuffer emMainRecovery;
bool emMainRecoveryArmed;
uint32_t emRaisedVector, emRaisedError;

namespace {
constexpr uint32_t kPageFault = 14;
emrt::JumpBuffer* probe_point;  // the innermost armed probe, null when none
}  // namespace

void emRaiseException(uint32_t vector, uint32_t error) {
  // EM_RECOVERED keeps the jump's value nonzero even for vector 0, as zero means emSetjmp's first
  // return. Vector 14 gives 0x10e.
  if (probe_point) emLongjmp(probe_point, int(EM_RECOVERED | (vector & 0xff)));
  // The fault is delivered from the state the event began with.
  emRestoreGuest();
  // A fault while a delivery is in progress: the double-fault rule decides.
  if (emExcClass != 0) emException(vector, error, emPushesError(vector));
  emRaisedVector = vector;
  emRaisedError = error;
  if (emMainRecoveryArmed) emLongjmp(&emMainRecovery, int(EM_RECOVERED | (vector & 0xff)));
  emLog("emRaiseException: vector %x, error %x without a recovery point\n", vector, error);
  emExit(1);
}

void emRaisePageFault(uint32_t address, uint32_t error) {
  if (!probe_point && emExcClass != 0) {
    emRestoreGuest();
    PageFlt(address, error);
  }
  if (!probe_point) emCR2 = address;
  emRaiseException(kPageFault, error);
}

bool emProbe(void (*fn)(void*), void* arg, uint32_t* vector) {
  emrt::JumpBuffer point;
  emrt::JumpBuffer* outer = probe_point;
  int caught = emSetjmp(&point);
  if (caught) {
    // The outer probe is put back on both ways out, or a later exception would jump into a frame
    // that has already returned.
    probe_point = outer;
    if (vector) *vector = uint32_t(caught) & 0xff;
    return false;
  }
  probe_point = &point;
  fn(arg);
  probe_point = outer;
  return true;
}

bool emProbeArmed() { return probe_point != nullptr; }

void emProbeCaught(const char* label) { emLog("<end>\nCATCH_FAULT:Exception caught %s.\n", label); }
