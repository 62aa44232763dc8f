// The bits of emTraceMask (from the parameter block; the monitor takes them
// from EM_LOG): which classes of trace line the trace build writes. The
// release build writes none of them: emTraced is false there at compile
// time, so every line under the mask leaves the image.
#pragma once

#include <stdint.h>

#include "runtime/build_kind.h"
#include "runtime/emlog.h"

constexpr uint32_t EM_TRACE_DISASM_ALL = 0x1;        // every instruction added to the trace ring, every delivered exception
constexpr uint32_t EM_TRACE_DISASM_ROUTINES = 0x2;   // ring entries that have an emulation routine
constexpr uint32_t EM_TRACE_PAGING = 0x4;            // page faults and page-table walks
constexpr uint32_t EM_TRACE_V86_ARPL = 0x8;          // invalid-opcode ARPL in virtual-8086 tasks
constexpr uint32_t EM_TRACE_HWINT = 0x10;            // hardware interrupts into virtual-8086 and real mode
constexpr uint32_t EM_TRACE_IRET = 0x20;
constexpr uint32_t EM_TRACE_INT = 0x40;              // INT delivery through the IDT
constexpr uint32_t EM_TRACE_IO = 0x100;              // port I/O
constexpr uint32_t EM_TRACE_IO_BITMAP = 0x200;       // port-trapping bitmap changes
constexpr uint32_t EM_TRACE_SWAP = 0x400;            // the Windows swap file
constexpr uint32_t EM_TRACE_FP = 0x800;              // coprocessor
constexpr uint32_t EM_TRACE_FP_STEP = 0x1000;        // coprocessor, every instruction single-stepped
constexpr uint32_t EM_TRACE_W9X_MM = 0x2000;         // Windows 95/98 memory-manager services
constexpr uint32_t EM_TRACE_PATCHING = 0x8000000;    // code patching
static_assert(EM_TRACE_FSYNC == 0x20000000, "fsync the log after each flushed line (the log's own bit)");
constexpr uint32_t EM_TRACE_FLUSH = 0x40000000;      // flush after the verbose lines
constexpr uint32_t EM_TRACE_VERBOSE = 0x80000000;    // system-instruction, descriptor and paging details

// True when a line of any of these classes is to be written.
inline bool emTraced(uint32_t bits) { return kTraceBuild && (emTraceMask & bits) != 0; }
