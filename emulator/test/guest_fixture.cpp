/*
 * Sets up a guest CPU with its memory, decodes instructions there and reports what came out. SetUp
 * saves the linked routine tables, empties them and leaves the CPU in real mode; a test may then
 * switch mode, write code and decode it, with a guest exception coming back as a number. Marker
 * routines placed in the tables let a test tell from a decoded record which slot was used. The CPU
 * state and the tables are globals, so TearDown has to put the tables back.
 */
#include "guest_fixture.h"

#include <cstring>
#include <array>
#include <utility>

#include "decoder/decoder.h"
#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/disasm.h"
#include "trace/exception_report.h"
#include "trace/symbols.h"
#include "trace/trace_ring.h"

namespace fixture {

namespace {

constexpr uint8_t kCode16 = 0x9b, kData = 0x93;  // present, DPL 0, readable code / writable data, accessed

// Returning N gives each instance its own body as well as its own address, so comparing pointers
// is enough to tell slots apart.
template <int N>
int marker(DecodedInstruction*) {
  return N;
}
template <size_t... I>
constexpr std::array<EmRoutine, sizeof...(I)> markers(std::index_sequence<I...>) {
  return {marker<int(I)>...};
}
// One array serves both tables: the routine slots come first, and coprocessor routine i stands at
// EM_ROUTINE_SLOTS + i.
const auto kMarkers = markers(std::make_index_sequence<EM_ROUTINE_SLOTS + EM_FPU_ROUTINES>());

// The routine tables as the image starts with them, put back after each test.
EmRoutine saved_routines[EM_ROUTINE_SLOTS];
EmRoutine saved_fpu_routines[EM_FPU_ROUTINES];

}  // namespace

SegmentCache segment(uint16_t selector, uint8_t attr, uint32_t base, uint32_t highest, bool big, uint32_t lowest) {
  return SegmentCache{selector, attr, uint8_t(big ? EM_FLAG_DB : 0), base, lowest, highest};
}

void Guest::SetUp() {
  emClearSymbols();  // into the heap as it stands, before the fixture resets it
  Emulator::SetUp();
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  // The copies must be taken before the tables are zeroed, since TearDown and shipped_routines
  // restore from them.
  std::memcpy(saved_routines, emRoutineTable, sizeof emRoutineTable);
  std::memcpy(saved_fpu_routines, emFpuRoutines, sizeof emFpuRoutines);
  std::memset(emRoutineTable, 0, sizeof emRoutineTable);
  std::memset(emFpuRoutines, 0, sizeof emFpuRoutines);
  emDisasmBytes = false;
  emDisasmSymbols = true;
  emInExceptionTrace = false;
  emInIret = false;
  emInstructionStart = 0;
  emRefusalCount = 0;
  emMainRecoveryArmed = false;
  emCPL = 0;
  emCR2 = emCR3 = 0;
  emGuestMemorySize = EM_PHYSICAL_WINDOW;
  std::memset(&emGDTR, 0, sizeof emGDTR);
  std::memset(&emIDTR, 0, sizeof emIDTR);
  emLDTR = SegmentCache{};
  // Sets the flags, CR0 and every segment cache, which is why none of them is reset above.
  real_mode();
  emTraceRingInit();
}

void Guest::TearDown() {
  std::memcpy(emRoutineTable, saved_routines, sizeof emRoutineTable);
  std::memcpy(emFpuRoutines, saved_fpu_routines, sizeof emFpuRoutines);
  emClearSymbols();
  Emulator::TearDown();
}

void Guest::real_mode() {
  vflags = 0x2;
  emCR0 = EM_CR0_ET;
  // A real-mode selector is the base divided by 16: 0x20000 gives 0x2000 for CS, 0x40000 gives
  // 0x4000 for the others.
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    emSetRealModeSegment(&emSegs[r], uint16_t((r == EM_CS ? kCodeBase : kDataBase) >> 4), EM_ATTR_REAL_MODE);
  // The loop gave SS the data segment; this moves it to its own base, selector 0x6000.
  emSetRealModeSegment(&emSegs[EM_SS], uint16_t(kStackBase >> 4), EM_ATTR_REAL_MODE);
}

void Guest::protected_mode(bool code32) {
  vflags = 0x2;
  emCR0 = EM_CR0_ET | EM_CR0_PE;
  // The caches are filled directly and no descriptor is written, so these selectors refer to no
  // table entry unless a test builds one.
  emSegs[EM_CS] = segment(0x08, kCode16, kCodeBase, 0xffff, code32);
  for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSegs[r] = segment(0x10, kData, kDataBase, 0xffff, code32);
  emSegs[EM_SS] = segment(0x18, kData, kStackBase, 0xffff, code32);
}

void Guest::v86_task() {
  emCR0 = EM_CR0_ET | EM_CR0_PE;
  // SS is not singled out here, so the stack shares kDataBase with the data segments, unlike in
  // the other two modes.
  vflags = 0x2 | EM_FLAG_VM;
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    emSetRealModeSegment(&emSegs[r], uint16_t((r == EM_CS ? kCodeBase : kDataBase) >> 4), EM_ATTR_V86);
}

void Guest::put(uint32_t linear, std::initializer_list<uint8_t> bytes) { put(linear, std::vector<uint8_t>(bytes)); }

void Guest::put(uint32_t linear, const std::vector<uint8_t>& bytes) {
  // Each byte's address is resolved on its own and wraps at 32 bits; one outside the guest memory
  // aborts the test program.
  for (size_t i = 0; i < bytes.size(); ++i) *guestLinear(uint32_t(linear + i)) = bytes[i];
}

// The record starts zeroed, with a copy of the current CS cache. The lambda captures only a
// pointer, which keeps to raised_by's rule against destructors in the body.
int Guest::decode(uint32_t offset, DecodedInstruction* insn) {
  std::memset(insn, 0, sizeof *insn);
  insn->cs = emSegs[EM_CS];
  insn->eip = offset;
  return raised_by([insn] { emFetchInstruction(insn); });
}

int Guest::decode_bytes(std::initializer_list<uint8_t> bytes, DecodedInstruction* insn) {
  // Written at the base of the current CS, so the mode must be chosen before this call.
  put(emSegs[EM_CS].base, bytes);
  return decode(0, insn);
}

std::string Guest::line(const DecodedInstruction& insn, int trap) {
  char text[256];
  emDisasmLine(&insn, trap, text, sizeof text);
  return text;
}

void Guest::fill_routines() {
  // Slot 0 is skipped here and in slot_of, so it keeps its earlier value, null after SetUp.
  for (int i = 1; i < EM_ROUTINE_SLOTS; ++i) emRoutineTable[i] = kMarkers[i];
  for (int i = 0; i < EM_FPU_ROUTINES; ++i) emFpuRoutines[i] = kMarkers[EM_ROUTINE_SLOTS + i];
}

void Guest::shipped_routines() { std::memcpy(emRoutineTable, saved_routines, sizeof emRoutineTable); }

// Recognises only markers, so fill_routines must run before the decoding; a null or linked routine
// gives -1.
int Guest::slot_of(const DecodedInstruction& insn) {
  for (int i = 1; i < EM_ROUTINE_SLOTS; ++i)
    if (insn.routine == kMarkers[i]) return i;
  return -1;
}

int Guest::fpu_routine_of(const DecodedInstruction& insn) {
  for (int i = 0; i < EM_FPU_ROUTINES; ++i)
    if (insn.routine == kMarkers[EM_ROUTINE_SLOTS + i]) return i;
  return -1;
}

}  // namespace fixture
