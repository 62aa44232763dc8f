/*
 * Names a service by its low byte: 0x109 gives wnFastPM1.
 */
#include "service_names.h"

const char* emVexalFuncName(uint32_t n) {
  return (n & 0xff) < EM_SERVICES ? kServiceNames[n & 0xff] : "Unknown Vexal Function";
}
