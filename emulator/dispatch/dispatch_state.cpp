#include "dispatch_state.h"

#include "fault_dispatch.h"

DispatchState emDispatch{EM_STEP_NONE, false, true, false, false, 0, 0};
DispatchCounters emDispatchCounters;

void emResetFaultDispatch() {
  const uint32_t own_faults = emDispatch.own_faults;
  emDispatch = DispatchState{EM_STEP_NONE, false, true, false, false, 0, own_faults};
  emDispatchCounters = DispatchCounters{};
}
