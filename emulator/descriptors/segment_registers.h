// The guest's segment registers as the emulator keeps them: one cache each
// (the guest's selector and descriptor) and the shadow selector actually
// loaded on the host, in the processor's order ES, CS, SS, DS, FS, GS; and
// the guest's LDTR with its cache.
#pragma once

#include <stdint.h>

#include "segment_cache.h"

enum SegmentRegister : uint8_t { EM_ES = 0, EM_CS = 1, EM_SS = 2, EM_DS = 3, EM_FS = 4, EM_GS = 5 };
constexpr int EM_SEGMENT_REGISTERS = 6;

extern SegmentCache emSegs[EM_SEGMENT_REGISTERS];
extern uint16_t emShadowSel[EM_SEGMENT_REGISTERS];
extern SegmentCache emLDTR;
// Set when the register's host descriptor must be rebuilt before the guest resumes.
extern bool emRemapped[EM_SEGMENT_REGISTERS];
