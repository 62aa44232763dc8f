// The kernel's port trapping kept in step with the guest TSS's I/O bitmap
// (SET_VIOBMAP), and the video ports whose trapping the guest asks for
// itself: a mask of 0x3c0, 0x3df, 0x3b4, 0x3b5 and 0x3ba (bits 0x1-0x10);
// while only some of them are masked every port is trapped.
#pragma once

#include <stdint.h>

struct PortTrappingState {
  bool bitmap_set;  // emIOBitmapSet: a bitmap is loaded on the kernel side
  bool trap_all;
  uint8_t video_mask;
};
extern PortTrappingState emPortTrapping;

// SET_VIOBMAP with the TR's bitmap (a present 32-bit TSS only).
void emLoadTssIOBitmap(bool trap_all);
void emUnLoadTssIOBitmap();
// Services 28-31: trapping of port enabled or disabled, globally or locally.
void EmPortTrapping(uint16_t port, bool enable, bool global);
void EmNewLDTLoaded();
