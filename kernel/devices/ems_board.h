// The expanded-memory board behind the EMS nodes (minors 64-127 of the
// "Vexal" device): four page registers and a control port, whose pages
// come from the expanded-memory area of the memory image.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "iomon.h"
#include "memory/ems_pages.h"

enum : unsigned { GETPPIFUNC = 0x4d0a };

constexpr u32 EMS_MINOR_FIRST = 64;
constexpr u16 EMS_DEFAULT_FRAME = 52;  // segment 0xd000
constexpr u32 EMS_REGISTERS = 4;
constexpr u32 EMS_REGISTER_STRIDE = 0x4000;

extern const u32 _V_emsio[8];
extern const u32 _V_maxemspages[8];

// The board's I/O base and its pages, by the board number (minor - 64).
u32 _V_ems_base(u32 board);
u32 _V_ems_pages(u32 board);
vems* _V_getvems(vm86* vm86p, u32 board);
// Record, descriptor and board memory; the port range naming the descriptor, or null with *error set.
devfunc* _V_getemsdf(vm86* vm86p, u32 board, devfunc* range, int* error);
int _V_virems(devrequest* req, void* regs);
// "port=0x000-0x000;msize=NM" for base..base+span and size index 0-7.
void _V_ems_devinfo_string(char* text, u32 base, u32 span, u32 size_index);
int _V_vemsioctl(u32 board, unsigned command, unsigned long argument, s32* result);
