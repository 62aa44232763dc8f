// The VGA adapter's registers: CRTC (colour or mono pair by the
// miscellaneous output), attribute controller with its flip-flop, DAC,
// sequencer and graphics controller, in the 900-byte record its display
// reader gets whole.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "display_adapters.h"
#include "iomon.h"

struct vvga {
  // The first 34 bytes as in the other adapters' record.
  u32 vmono_flags;  // VMONO_*; bits 0-15: pages of video memory written
  u32 track_handle;
  u32 passes;
  u32 minor;
  vpistruct* vpi;
  vm86* session;
  u16 codepage;
  u8 unused_26, unused_27;
  u8 input_status0;
  u8 input_status1;
  u8 feature_control;
  u8 reg_3c3;
  u8 seq_index;
  u8 seq0;
  u8 zero[2];
  u8 crtc_index;
  u8 gc_index;
  u8 gc6_previous;
  u8 attr_index;  // bit 5, the palette-address source, kept for reads of 0x3c0
  u8 vvga_attr_flipflop;  // 0 index state, 1 data state
  u8 dac_write_index;
  u8 dac_read_index;
  u8 dac_state;
  u8 dac_component;
  u8 spare;
  u8 dac[256][3];
  u8 seq[4];  // sequencer registers 1-4
  u8 misc_output;
  u8 crtc[25];
  u8 attr[20];
  u8 gc[9];
  u8 reserved[23];
  u8 (*dac_table)[3];
};
static_assert(sizeof(vvga) == 900, "VGA record");
static_assert(__builtin_offsetof(vvga, codepage) == 24 && __builtin_offsetof(vvga, seq_index) == 32 &&
                  __builtin_offsetof(vvga, dac) == 46 && __builtin_offsetof(vvga, misc_output) == 818,
              "VGA record offsets");

// The standard 64-colour palette the DAC starts with: red, green, blue of 0-63.
struct dac_palette {
  u8 rgb[64][3];
};
extern const dac_palette _V_DAC_Color_64_Table;
// Ports 0x3b4-0x3ba, 0x3c0-0x3cf, 0x3d4-0x3da.
extern const devfunc _V_vvga_dfunc[3];

vvga* _V_getvvga(vm86* vm86p);
int _V_virvga(devrequest* req, void* regs);
void _V_vvga_dirty(int reason, vm86* vm86p);
u32 _V_virvgacur(vm86* vm86p, u32 eax);
// A read of the display status register outside the port model (the
// monitor's fast path) puts the attribute controller into index state.
void _V_vga_status_read(vm86* vm86p);
// The real VGA's ports (the adapter's three ranges) opened (action 0) to the
// calling session's guest or closed (1) through its I/O bitmap; 0, or what
// _V_vmiobmap answered for the first range it refused.
int _V_vega_ports(int action);
