// The guest's registers as the services read and write them: the words of
// the fixed frame with their 16- and 8-bit parts, and the flags in vflags.
#pragma once

#include <stdint.h>

#include "startup/em_state.h"
#include "startup/entry_frame.h"

constexpr uint32_t EM_FLAG_CF = 0x1, EM_FLAG_ZF = 0x40, EM_FLAG_IF = 0x200, EM_FLAG_IOPL = 0x3000;

inline uint16_t wnLow16(uint32_t r) { return uint16_t(r); }
inline void wnSetLow16(uint32_t* r, uint16_t v) { *r = (*r & 0xffff0000u) | v; }
inline uint8_t wnLow8(uint32_t r) { return uint8_t(r); }
inline uint8_t wnHigh8(uint32_t r) { return uint8_t(r >> 8); }
inline void wnSetFlag(uint32_t flag, bool on) { vflags = on ? vflags | flag : vflags & ~flag; }
inline EmEntryFrame& wnRegs() { return emFixedFrame(); }
