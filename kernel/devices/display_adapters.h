// The monochrome (with the graphics extension) and colour display adapters'
// registers, and the screen record a display program reads.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "iomon.h"

// The screen record; the display node hands it to its reader as it is.
struct vmono {
  u32 vmono_flags;  // VMONO_*; bits 0-15: pages of video memory written
  u32 track_handle;
  u32 passes;  // dirty passes since the last read
  u32 minor;   // display node minor
  vpistruct* vpi;
  vm86* session;
  u16 codepage;    // filled in the reader's copy
  u8 cga_mode;     // 0x3d8
  u8 cga_status;   // 0x3da
  u8 mda_mode;     // 0x3b8; colour select 0x3d9 on the colour adapter
  u8 mda_status;   // 0x3ba; 0x3db on the colour adapter
  u8 herc_config;  // 0x3bf; 0x3dc on the colour adapter
  u8 reg_3c3;
  u8 crtc_index;
  u8 seq0;
  u8 crtc[18];
};
static_assert(sizeof(vmono) == 52, "screen record");

enum : u32 {
  VMONO_PAGES = 0xffff,
  VMONO_SCREEN_DIRTY = 0x1,
  VMONO_CURSOR_DIRTY = 0x10000,
  VMONO_GRAPHICS = 0x20000,
  VM86WAIT = 0x100000,
};

// Descriptor flags of the adapters.
enum : u32 {
  VPIF_MDA = 0x20,
  VPIF_CGA = 0x40,
  VPIF_HERC = 0x400,
  VPIF_VGA = 0x800,
};

// The fields every adapter's record begins with, wherever the record is one
// of the 52-byte ones or the VGA's.
struct dsp_marks {
  u32* flags;  // vmono_flags
  u32* track_handle;
  u32* passes;
  u32 minor;
  u32 size;  // of the record the reader gets
};
// The marks of the descriptor's record; every pointer null without one.
dsp_marks _V_dsp_marks(const vpistruct* v);
// DV_EXIT of an adapter: the host side is told and the display node's entry shut down.
int _V_dsp_exit_notice(devrequest* req, void* record, u32 minor);

vmono* _V_getvmono(vm86* vm86p);
vmono* _V_getvcga(vm86* vm86p);
int _V_virmono(devrequest* req, void* regs);
int _V_vircga(devrequest* req, void* regs);
// The dirty routines (reasons DIRTY_*) over the adapter's video memory.
void _V_vmono_dirty(int reason, vm86* vm86p);
void _V_vcga_dirty(int reason, vm86* vm86p);
// The cursor functions: the guest's AX into CRTC R14 and R15; the host side's answer.
u32 _V_virmonocur(vm86* vm86p, u32 eax);
u32 _V_vircgacur(vm86* vm86p, u32 eax);
// Codes the adapters' host side is called with, each with the record: the
// exit notice; a byte written (port, byte); a port read (port); a cursor move.
enum : int {
  PPI_DSP_EXIT = 1,
  PPI_PORT_WRITE = 0x12,
  PPI_PORT_READ = 0x13,
  PPI_CURSOR = 0x14,
};
// Port ranges of the adapters: count entries.
extern const devfunc _V_vmono_dfunc[2];
extern const devfunc _V_vcga_dfunc[1];
