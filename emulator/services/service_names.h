// The names of the 96 services of the service trap F0 5F nn, for the trace
// build's disassembly of a service call (the release build's service table
// carries no names).
#pragma once

#include <stdint.h>

constexpr uint32_t EM_SERVICES = 0x60;

// The low byte of n up to 0x5F: the slot's name; any other value "Unknown
// Vexal Function".
const char* emVexalFuncName(uint32_t n);
