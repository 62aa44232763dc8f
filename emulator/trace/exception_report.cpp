/*
 * Decides which guest exceptions deserve a report and writes it. emTraceCatchException filters by
 * vector, error code and state, then calls emExceptionTrace, which logs the code around the
 * instruction, the registers, the descriptors in protected mode, and the stack. Everything is read
 * from the emulator's globals (emInstructionStart, emSegs, the fixed frame), so these must
 * describe the exception before either is called. Code is decoded through decode_at, which stays
 * silent on a fault and leaves the caller to log it.
 */
#include "exception_report.h"

#include "decoder/decoder.h"
#include "descriptors/segment_registers.h"
#include "disasm.h"
#include "dumps.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace_mask.h"

// Set for the length of a report; an exception report started while it is set ends the session
// instead of recursing.
bool emInExceptionTrace;

namespace {

constexpr uint32_t kGeneralProtection = 13, kPageFault = 14, kExitRequest = 0x11;
constexpr uint32_t kGpRefused = 0xe0;
constexpr uint32_t kBack = 64;         // the listing starts this far before the instruction
constexpr uint32_t kAttempts = 64;     // starts tried, one byte apart
constexpr uint32_t kAfter = 20;        // instructions listed after it
constexpr uint32_t kKernel32First = 0x9ff70000, kKernel32Last = 0x9fffffff;
constexpr const char* kPreFetch = "emExceptiontrace: emPreFetchInstruction";
constexpr const char* kFetch = "emExceptiontrace: emFetchInstruction";

const char* const kExceptionNames[] = {
    "Divide Error",        "Debug",         "NMI",
    "Breakpoint",          "Overflow",      "Bounds Check",
    "Invalid Opcode",      "Coprocessor Not Available",
    "Double Fault",        "Coprocessor Segment Overrun",
    "Invalid TSS",         "Segment Not Present",
    "Stack Fault",         "General Protection",
    "Page Fault",          "Reserved",      "Coprocessor Error",
    "Alignment Check",     "Machine Check", "Reserved",
    "Reserved",
};
// Ties the table to the bound in name_of.
static_assert(sizeof kExceptionNames / sizeof kExceptionNames[0] == 21, "names of vectors 0-20");

const char* name_of(uint32_t vector) { return vector < 21 ? kExceptionNames[vector] : "Unknown"; }

// Decodes the instruction at offset of the code segment into insn; false
// when a byte of it cannot be read (nothing logged).
bool decode_at(DecodedInstruction* insn, uint32_t offset) {
  // After a successful decode insn->eip is the offset of the next instruction, which the callers
  // use to step on.
  insn->cs = emSegs[EM_CS];
  insn->eip = offset;
  return emProbe([](void* p) { emFetchInstruction(static_cast<DecodedInstruction*>(p)); }, insn);
}

// The start of a chain of instructions from a window position that meets
// the instruction start exactly, or false; a byte that cannot be read is
// reported once.
bool find_boundary(uint32_t start, uint32_t* from) {
  // Instructions vary in length and cannot be decoded backwards, so each start in the window is
  // tried going forwards. For 100 hex the window begins at C0; below 40 hex it begins at 0.
  const uint32_t first = start >= kBack ? start - kBack : 0;
  bool reported = false;
  // When the window is cut short at 0, the last try is start itself, which needs no decoding and
  // succeeds with nothing to list before it.
  for (uint32_t attempt = 0; attempt < kAttempts && first + attempt <= start; ++attempt) {
    uint32_t at = first + attempt;
    DecodedInstruction insn;
    bool readable = true;
    while (at < start && (readable = decode_at(&insn, at))) at = insn.eip;
    if (!readable) {
      if (!reported) emProbeCaught(kPreFetch);
      reported = true;
      // A later start may step around the unreadable byte, so the search goes on.
      continue;
    }
    // A chain that ran past start was out of step with the real instructions; the next byte is
    // tried.
    if (at == start) {
      *from = first + attempt;
      return true;
    }
  }
  return false;
}

void listing(uint32_t start) {
  const bool bytes = emDisasmBytes;
  // The listing always shows bytes; the caller's setting is put back at the end.
  emDisasmBytes = true;
  DecodedInstruction insn;
  uint32_t at = start;
  if (find_boundary(start, &at)) {
    while (at < start && decode_at(&insn, at)) {
      emLog(" ");
      emDisasm(&insn);
      at = insn.eip;
    }
  }
  if (decode_at(&insn, start)) {
    emLog(">");
    emDisasm(&insn);
    // insn still holds the instruction at start, so its eip leads to the first one after it, and
    // each decode then feeds the next.
    for (uint32_t n = 0; n < kAfter; ++n) {
      if (!decode_at(&insn, insn.eip)) {
        emProbeCaught(kFetch);
        break;
      }
      emLog(" ");
      emDisasm(&insn);
    }
  } else {
    emProbeCaught(kFetch);
  }
  emDisasmBytes = bytes;
}

// The Kernel32 memory probe (MOV AL, [ECX+7] or [ECX+0x73] in its code
// range): its short report unless verbose lines are on. True when the
// report ends there.
bool kernel32_probe(uint32_t start) {
  const uint32_t linear = emSegs[EM_CS].base + start;
  if (linear < kKernel32First || linear > kKernel32Last) return false;
  DecodedInstruction insn;
  if (!decode_at(&insn, start)) {
    emProbeCaught(kFetch);
    // The caller goes on to the full report.
    return false;
  }
  // The second byte, 41, encodes AL with [ECX + byte]; the third is that byte displacement.
  if (insn.count != 3 || insn.bytes[0] != 0x8a || insn.bytes[1] != 0x41 ||
      (insn.bytes[2] != 0x07 && insn.bytes[2] != 0x73))
    return false;
  emLog("emExceptionTrace: Kernel32 memory probe\n");
  // With verbose lines on, only the title line above is added and the full report follows.
  if (emTraceMask & EM_TRACE_VERBOSE) return false;
  emLog(">");
  emDisasm(&insn);
  return true;
}

void host_proxy(const char* label, uint16_t selector) {
  emLog("%s", label);
  SegmentCache c{};
  uint8_t raw[8];
  // An entry is fetched only for an LDT selector; otherwise the line is printed from a cleared
  // cache.
  if (vxl_security > 0 && (selector & 4)) {
    emGetLdtEntry(raw, selector >> 3);
    if (!emUnpackDescriptor(raw, selector, &c)) c = SegmentCache{};
  }
  emDumpDescriptorLine(selector >> 3, c);
}

void protected_mode_state(uint32_t error) {
  if (error) {
    emLog("Error Segment:");
    // The low two bits of a selector error code are flags, not a privilege level. Masking keeps
    // the table bit and the index: 17 hex becomes 14, LDT slot 2.
    emDumpSelector(uint16_t(error & 0xfffc));
  }
  static const char* const kLabels[EM_SEGMENT_REGISTERS] = {"Extra:        ", "Code:         ", "Stack:        ",
                                                            "Data:         ", "FS:           ", "GS:           "};
  // The printing order differs from the register numbering, by which kLabels is indexed.
  static const SegmentRegister kOrder[EM_SEGMENT_REGISTERS] = {EM_CS, EM_DS, EM_SS, EM_ES, EM_FS, EM_GS};
  for (SegmentRegister r : kOrder) {
    emLog("%s", kLabels[r]);
    emDumpDescriptorLine(emSegs[r].selector >> 3, emSegs[r]);
  }
  const EmEntryFrame& f = emFixedFrame();
  host_proxy("CpuSegs CS:   ", uint16_t(f.kernel.cs));
  host_proxy("CpuSegs SS:   ", uint16_t(f.kernel.ss));
  emLog("CpuSegs:es %x, ds %x, fs %x, gs %x\n", f.es & 0xffff, f.ds & 0xffff, f.fs & 0xffff, f.gs & 0xffff);
  emLog("LDTR %x: base %x, limit %x\n", emLDTR.selector, emLDTR.base, emLDTR.highest);
  emLog("GDTR: base %x, limit %x\n", emGDTR.base, emGDTR.limit);
}

void stack_lines() {
  const uint32_t esp = emFixedFrame().kernel.esp;
  // On a 16-bit stack the offsets wrap: ESP 8 minus 16 gives fff8.
  const uint32_t mask = emBig(emSegs[EM_SS]) ? 0xffffffffu : 0xffffu;
  // Two runs of 32 bytes that join up, from 16 below ESP to 47 above it.
  const uint32_t lines[2] = {(esp - 16) & mask, (esp + 16) & mask};
  for (uint32_t from : lines) {
    emLog("Stack: ");
    emDumpStack(from, 32, 2);
    emLog("\n");
  }
  emLog("\n");
}

}  // namespace

void emExceptionTrace(uint32_t vector, uint32_t error) {
  if (emInExceptionTrace) {
    emLog("\nemExceptionTrace:Reentered! IntNumber=%x Error=%x\n", vector, error);
    emExit(2);
  }
  emInExceptionTrace = true;
  const uint32_t start = emInstructionStart;
  emLog("emExceptionTrace: IntNumber = %0x, %s, Error = %04x\n", vector, name_of(vector), error);
  emLog("emExceptionTrace: emCPL = %x, rCS = %x\n", emCPL, emFixedFrame().kernel.cs & 0xffff);
  if (!kernel32_probe(start)) {
    listing(start);
    emDumpCpuState(start);
    emDumpEflags(vflags);
    if (emInProtectedMode()) protected_mode_state(error);
    stack_lines();
  }
  emLogFlush();
  emInExceptionTrace = false;
}

bool emTraceCatchException(uint32_t vector, uint32_t error) {
  bool report;
  // A fault during an emulated IRET outside a V86 task is reported whatever its vector, ahead of
  // the exclusions below.
  if (emInIret && !emInV86Task()) {
    report = true;
  } else if (vector == kPageFault || (error & 1) || (vector == kGeneralProtection && error == kGpRefused)) {
    report = false;
  } else if (vector == 3 || vector == 6 || vector == 7 || vector == 11 || vector == 12 || vector == 16) {
    report = false;
  } else if (vector == kGeneralProtection) {
    // Each counted refusal silences one general protection fault. Once the count is used up, such
    // faults are reported outside V86 tasks.
    if (emRefusalCount) {
      --emRefusalCount;
      report = false;
    } else {
      report = !emInV86Task();
    }
  } else {
    // What remains, such as a divide error or a double fault with bit 0 of the error clear, is
    // reported.
    report = true;
  }
  // Tested after the choice above but before the report, so an exit request never reaches
  // emExceptionTrace from here.
  if (vector == kExitRequest) {
    emLog("emTraceCatchException: exiting.\n");
    emExit(1);  // with the report of the exit
  }
  if (report) emExceptionTrace(vector, error);
  return report;
}
