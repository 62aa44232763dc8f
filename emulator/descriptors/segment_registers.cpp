/*
 * Defines the guest's segment state, all zero when the program starts.
 */
#include "segment_registers.h"

SegmentCache emSegs[EM_SEGMENT_REGISTERS];
uint16_t emShadowSel[EM_SEGMENT_REGISTERS];
SegmentCache emLDTR;
bool emRemapped[EM_SEGMENT_REGISTERS];
