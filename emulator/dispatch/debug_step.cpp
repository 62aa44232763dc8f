/*
 * Defines the debug-step flag, zero and therefore off at start-up.
 */
#include "debug_step.h"

uint32_t emDebugStep;
