// The screen status record that a read of the display node returns, as crt
// reads it, and the node's two requests. The kernel side lays the record out
// in kernel/devices/display_adapters.h (struct vmono); the offsets below are
// those of that record, checked by the asserts.
#pragma once

#include <cstddef>
#include <cstdint>

struct vmonoRecord {
  uint32_t vmono_flags;  // VMONO_*
  uint32_t internal[5];  // tracking handle, passes, minor, descriptor and session
  uint16_t codepage;     // the guest's code page
  uint8_t adapter[8];    // mode, status and configuration bytes
  uint8_t crtc[18];      // 6845 registers R0-R17
};
static_assert(sizeof(vmonoRecord) == 52, "the display node's record is 52 bytes");
static_assert(offsetof(vmonoRecord, codepage) == 24, "code page at 24");
static_assert(offsetof(vmonoRecord, crtc) == 34, "CRTC registers from 34");

enum : uint32_t {
  VMONO_SCREEN_DIRTY = 0x1,
  VMONO_CURSOR_DIRTY = 0x10000,
  VM86WAIT = 0x100000,
};

// CRTC registers crt reads.
enum : int {
  CRTC_CURSOR_START = 10,  // bit 5: cursor off
  CRTC_START_HIGH = 12,
  CRTC_START_LOW = 13,
  CRTC_CURSOR_HIGH = 14,
  CRTC_CURSOR_LOW = 15,
};
constexpr uint8_t CRTC_CURSOR_OFF = 0x20;

// Requests of the display node; neither takes an argument.
constexpr unsigned long VIOC_WAIT_DIRTY = 0x4D05;
constexpr unsigned long VIOC_RELEASE_WAIT = 0x4D06;
