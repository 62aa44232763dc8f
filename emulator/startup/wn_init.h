// The emulator's start-up: run once, at the first entry, before that entry's
// event is handled as an ordinary virtual-8086 fault.
#pragma once

#include <em_interface.h>

// The image's parameter block (filled by the loader) and the bounds of its
// initialised data (the link gives them; test programs give their own).
extern "C" em_params emImageParams;
extern "C" char emDataStart[];
extern "C" char emFileEnd[];

extern "C" void wnInit();

// The descriptor request for the call gate 0x84 to 0x35:offset: on platform 1
// the gate's offset in the base and its selector in the limit, elsewhere the
// descriptor's raw words (base = offset high half | 0x35, limit = offset low
// half), which needs the offset's bits 16-23 to be zero.
dscr_req emGateRequest(uint16_t platform, uint32_t offset);
