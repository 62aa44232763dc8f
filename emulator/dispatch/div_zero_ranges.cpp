/*
 * Defines the four ranges that the divide-error workaround looks up by linear address.
 */
#include "div_zero_ranges.h"

DivZeroRange IOSDivZeroRange;
DivZeroRange NDISStallDivZeroRange;
DivZeroRange NDISCompDelayDivZeroRange1;
DivZeroRange NDISCompDelayDivZeroRange2;
