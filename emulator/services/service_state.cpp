/*
 * Defines the single, zero-initialised copy of the services' shared state.
 */
#include "service_state.h"

WnServiceState wnState;
uint32_t WinHighVMBase;
