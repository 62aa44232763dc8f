/*
 * Holds the definitions behind the shared fault-reporting state, all starting zeroed.
 */
#include "exception_state.h"

uint32_t emInstructionStart;
bool emInIret;
uint32_t emRefusalCount;
