/*
 * Packs the four arguments behind VEXAL_TEST and hands back vxlCall's answer unchanged.
 */
#include "vxl_test.h"

#include "host/vxlcall.h"

int32_t vxlTest(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  sysCallT block{VEXAL_TEST, a1, a2, a3, a4};
  return vxlCall(&block);
}
