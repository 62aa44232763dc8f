/*
 * Answers the guest's kernel debugger interrupts, INT 41h and INT 68h, from the registers in the
 * fixed entry frame. For INT 41h the code in AX is looked up in a table, one for trace builds and
 * a shorter one for release builds. The row found decides whether the call goes on to the guest's
 * own handler, runs a function or only logs a text. Results go back to the guest through AX or AL
 * in the same frame. Segment load notices also drive the divide ranges and the module patching.
 */
#include "kernel_debugger.h"

#include "debug_output.h"
#include "descriptors/segment_registers.h"
#include "exceptions/delivery.h"
#include "patching/kernel_patching.h"
#include "patching/windows_version.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "segment_notices.h"
#include "startup/entry_frame.h"
#include "trace/dumps.h"
#include "trace/guest_reads.h"
#include "win32_debug.h"

// Non-zero sends unknown codes and the passed_on rows to the guest's handler, and silences the
// segment and module reports made here.
uint32_t wdbDebuggerPresent;

namespace {

constexpr uint32_t kDebuggerInt = 0x41;
constexpr uint16_t kDebuggerAnswer = 0xF386;  // "a kernel debugger is here"
constexpr uint8_t kInt68Print = 0x47;

EmEntryFrame& regs() { return emFixedFrame(); }
uint16_t ax() { return uint16_t(regs().eax); }
uint32_t bx() { return regs().ebx & 0xffff; }
uint32_t cx() { return regs().ecx & 0xffff; }
uint32_t dx() { return regs().edx & 0xffff; }
// Keeps the upper half of EAX, as a 16-bit register write does.
void set_ax(uint16_t v) { regs().eax = (regs().eax & 0xffff0000) | v; }
void set_al(uint8_t v) { regs().eax = (regs().eax & 0xffffff00) | v; }

void unknown_function() {
  emLog("wnKernelDebugger: unknown function.\n");
  emDumpCpuState(regs().kernel.eip);
}

// One function of the table: the INT 41h codes first..last, whether it goes
// on to the guest's handler when a kernel debugger is present, and what it
// does otherwise: run, or log text with up to three register values.
enum class Value : uint8_t { none, ax, bx, cx, dx, es };
struct DebuggerFunction {
  uint16_t first, last;
  // Matters only while a debugger is present; without one, each row found is handled here.
  bool passed_on;
  // Takes precedence over text. A row without a function needs a text, because that is then used
  // as the log format.
  void (*run)();
  const char* text;
  // An empty {} is Value::none, which value() turns into 0; the text has no conversion for it.
  Value a, b, c;
};

uint32_t value(Value v) {
  switch (v) {
    case Value::ax: return ax();
    case Value::bx: return bx();
    case Value::cx: return cx();
    case Value::dx: return dx();
    // ES comes from the segment table, the others from the entry frame.
    case Value::es: return emSegs[EM_ES].selector;
    default: return 0;
  }
}

// The trace build's functions.
void check_for_debugger() {
  emLog("wnKernelDebugger: check for debugger.\n");
  if (PatchKernelSegLoads() == 0) emLog("debugging emulator: enabling debugger\n");
  else emLog("WARNING: patchKernelSegLoads() failed: enabling debugger interface\n");
  // Set whether or not the patching worked, so in a trace build the guest always learns of a
  // debugger.
  set_ax(kDebuggerAnswer);
}
// Runs with a debugger present as well, because its row is not passed on. Only the segment report
// is left out then; the divide ranges and PatchModule are needed in both cases.
void segment_loaded() {
  const uint8_t type_id = uint8_t(regs().esi);
  if (IsWin9x()) wdbDefineDivZero(type_id);
  if (!wdbDebuggerPresent) wdbDefineSegment(type_id);
  PatchModule();
}
void module_deleted() {
  if (wdbDebuggerPresent) return;
  char name[EM_GUEST_STRING_SIZE];
  emReadGuestString(emSegs[EM_DS], regs().edi, name);
  emLog("wnKernelDebugger: delete 32-bit module %s.\n", name);
}
void segment_freed() {
  if (!wdbDebuggerPresent) emLog("wnKernelDebugger: segment freed %x.\n", bx());
}
// The character is the low byte of EDX.
void output_char() { wdbOutputChar(char(regs().edx)); }
void output_string(uint32_t offset) {
  char text[EM_GUEST_STRING_SIZE];
  emReadGuestString(emSegs[EM_DS], offset, text);
  wdbOutputString(text);
}
// Code 0x02 takes the full ESI as the offset in DS, code 0x12 only SI, so stray upper bits do no
// harm there.
void output_string_esi() { output_string(regs().esi); }
void output_string_si() { output_string(regs().esi & 0xffff); }
void read_char() {
  emLog("wnKernelDebugger: read char.\n");
  // No input is ever collected, so the guest reads character 0.
  set_al(0);
}
void read_char_nonblocking() {
  emLog("wnKernelDebugger: non blocking in char.\n");
  set_al(0);
}
void check_fault() {
  emLog("wnKernelDebugger: Check Fault: faultnum=%x, typemask=%x\n", bx(), cx());
  set_ax(0);
}

// Rows with false are handled here even when a debugger is present: the debugger check and the
// segment and module notices. The codes do not overlap, so the order of the rows does not affect
// the result. Only 0x56-0x58 spans more than one code.
constexpr DebuggerFunction kTraceFunctions[] = {
    {0x4F, 0x4F, false, check_for_debugger, nullptr, {}, {}, {}},
    {0x50, 0x50, false, segment_loaded, nullptr, {}, {}, {}},
    {0x150, 0x150, false, wdbDynamic, nullptr, {}, {}, {}},
    {0x152, 0x152, false, module_deleted, nullptr, {}, {}, {}},
    {0x52, 0x52, false, segment_freed, nullptr, {}, {}, {}},
    {0x00, 0x00, true, output_char, nullptr, {}, {}, {}},
    {0x01, 0x01, true, read_char, nullptr, {}, {}, {}},
    {0x02, 0x02, true, output_string_esi, nullptr, {}, {}, {}},
    {0x12, 0x12, true, output_string_si, nullptr, {}, {}, {}},
    {0x03, 0x03, true, read_char_nonblocking, nullptr, {}, {}, {}},
    {0x0D, 0x0D, true, nullptr, "wnKernelDebugger: task switch in %x.\n", Value::bx, {}, {}},
    {0x0E, 0x0E, true, nullptr, "wnKernelDebugger: task switch out %x.\n", Value::bx, {}, {}},
    {0x40, 0x40, true, nullptr, "wnKernelDebugger: do GO command.\n", {}, {}, {}},
    {0x51, 0x51, true, nullptr, "wnKernelDebugger: segment moved. old segment %x, new segment %x", Value::bx,
     Value::cx, {}},
    {0x56, 0x58, true, nullptr, "wnKernelDebugger: reserved functions %x.\n", Value::ax, {}, {}},
    {0x5A, 0x5A, true, nullptr, "wnKernelDebugger: reserved functions %x.\n", Value::ax, {}, {}},
    {0x59, 0x59, true, nullptr, "wnKernelDebugger: task starting %x.\n", Value::bx, {}, {}},
    {0x5B, 0x5B, true, nullptr, "wnKernelDebugger: under VCPI.\n", {}, {}, {}},
    {0x5C, 0x5C, true, nullptr, "wnKernelDebugger: Kernel: segment freed %x.\n", Value::bx, {}, {}},
    {0x60, 0x60, true, nullptr, "wnKernelDebugger: end of segment load.\n", {}, {}, {}},
    {0x61, 0x61, true, nullptr, "wnKernelDebugger: end of segment discard.\n", {}, {}, {}},
    {0x62, 0x62, true, nullptr, "wnKernelDebugger: exit code %x.\n", Value::bx, {}, {}},
    {0x64, 0x64, true, nullptr, "wnKernelDebugger: StartLibrary CS:IP %x:%x.\n", Value::cx, Value::bx, {}},
    {0x65, 0x65, true, nullptr, "wnKernelDebugger: delete module %x.\n", Value::es, {}, {}},
    {0x66, 0x66, true, nullptr, "wnKernelDebugger: LOG ERROR: errcode = %x, errordata @ %x:%x\n", Value::bx,
     Value::dx, Value::cx},
    {0x67, 0x67, true, nullptr, "wnKernelDebugger: LOG PARAMETER ERROR: errordata @ %x:%x\n", Value::dx,
     Value::cx, {}},
    {0x7F, 0x7F, true, check_fault, nullptr, {}, {}, {}},
    {0x8D, 0x8D, true, wdbEnableWin32Debug, nullptr, {}, {}, {}},
    {0xF001, 0xF001, true, nullptr, "wnKernelDebugger: conditional brk point.\n", {}, {}, {}},
    {0xF002, 0xF002, true, nullptr, "wnKernelDebugger: brk pt like int 1 or 3.\n", {}, {}, {}},
    {0xF003, 0xF003, true, nullptr, "wnKernelDebugger: perform GO command.\n", {}, {}, {}},
};

// The release build's decisions: Windows is told of a debugger only when the
// segment loads could not be patched to report themselves.
void release_check_for_debugger() {
  // When the patching succeeds AX keeps the code 0x4F, so the guest does not get the debugger
  // answer.
  if (PatchKernelSegLoads() != 0) set_ax(kDebuggerAnswer);
}
void release_segment_loaded() {
  if (IsWin9x()) wdbDefineDivZero(uint8_t(regs().esi));
  PatchModule();
}
// Does nothing, but its rows are needed: without them the codes would count as unknown and go to
// the guest's handler when a debugger is present.
void consumed() {}
void release_check_fault() { set_ax(0); }

constexpr DebuggerFunction kReleaseFunctions[] = {
    {0x4F, 0x4F, false, release_check_for_debugger, nullptr, {}, {}, {}},
    {0x50, 0x50, false, release_segment_loaded, nullptr, {}, {}, {}},
    {0x150, 0x150, false, wdbDynamic, nullptr, {}, {}, {}},
    {0x152, 0x152, false, consumed, nullptr, {}, {}, {}},
    {0x52, 0x52, false, consumed, nullptr, {}, {}, {}},
    {0x7F, 0x7F, true, release_check_fault, nullptr, {}, {}, {}},
};

// The table size is deduced, so both tables share one search. Both bounds are inclusive: 0x57
// finds the row 0x56-0x58. No match gives null.
template <size_t N>
const DebuggerFunction* find(const DebuggerFunction (&table)[N], uint16_t code) {
  for (const DebuggerFunction& f : table)
    if (code >= f.first && code <= f.last) return &f;
  return nullptr;
}

}  // namespace

void wnKernelDebugger() {
  const DebuggerFunction* f = kTraceBuild ? find(kTraceFunctions, ax()) : find(kReleaseFunctions, ax());
  // An unknown code is also left to a debugger that is present, as it may know more functions than
  // the table. Nothing more is done here after the gate, so AX is left to the guest's handler.
  if ((!f || f->passed_on) && wdbDebuggerPresent) {
    emIntGate(kDebuggerInt, true);
    return;
  }
  // Without a debugger an unknown code changes no register; a trace build logs it with the CPU
  // state.
  if (!f) {
    if (kTraceBuild) unknown_function();
    return;
  }
  if (f->run) f->run();
  else emLog(f->text, value(f->a), value(f->b), value(f->c));
}

void wnKdbINT68() {
  if (!kTraceBuild) return;
  // AH selects the function. Only 0x47, which prints the string at ES:SI, is handled.
  if ((regs().eax >> 8 & 0xff) != kInt68Print) {
    unknown_function();
    return;
  }
  char text[EM_GUEST_STRING_SIZE];
  emReadGuestString(emSegs[EM_ES], regs().esi & 0xffff, text);
  emLog("wnKdbINT68: %s.\n", text);
}
