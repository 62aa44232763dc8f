// The coprocessor's state machine on a scripted int 0x22 layer: trap 7 by
// the guest's EM and TS, the host's coprocessor and the error state, trap 16,
// the step and the routines it runs; the status-word repairs on environments
// and states this machine's own coprocessor stored.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coprocessor/fpu.h"
#include "decoder/routine_table.h"
#include "guest_fixture.h"
#include "host/host_layer.h"
#include "host/kernel_functions.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kEM = 0x4, kTS = 0x8, kNE = 0x20;
constexpr uint16_t kSavedStatus = 0x3881;  // an error: stack fault, invalid, summary, busy bits

// Each test starts in protected mode with the five real routines installed, no error state and a
// coprocessor present. Kernel calls are recorded by the scripted host, so tests compare lists of
// function numbers.
class FpuTest : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    // The order has to match the FR_ indices by which the decoder reads the table. The table must
    // be filled before an instruction is decoded, since decoding copies the routine pointer into
    // the record.
    const EmRoutine routines[EM_FPU_ROUTINES] = {emFSTSW, emFSTENV, emFSAVE, emFCLEX, emFINIT};
    std::memcpy(emFpuRoutines, routines, sizeof routines);
    emFpu = FpuState{};
    emFpSingleStep = false;
    HaveFPU = 1;
  }
  void TearDown() override {
    HaveFPU = 0;
    Guest::TearDown();
  }
  // The instruction at CS:0 decoded, the frame's EIP at it.
  DecodedInstruction at(std::initializer_list<uint8_t> code) {
    DecodedInstruction insn;
    EXPECT_EQ(decode_bytes(code, &insn), fixture::kNoException);
    frame().kernel.eip = 0;
    // Set again for each instruction, because fpNotAvail may have turned the last trap number into
    // 16.
    frame().kernel.trapno = 7;
    return insn;
  }
  // An error as trap 16 reports it: the module saved kSavedStatus.
  void error_reported() {
    script::host().kernel_answer = kSavedStatus;
    fpErrFault();
    script::host().kernel_answer = 0;
    // Dropping the calls made by fpErrFault lets a test list just those that follow the error.
    script::host().kernel_functions.clear();
  }
  std::vector<uint32_t>& functions() { return script::host().kernel_functions; }
};

TEST_F(FpuTest, ErrorFaultKeepsTheStatusAndSetsTS) {
  script::host().kernel_answer = kSavedStatus;
  fpErrFault();
  EXPECT_TRUE(emFpu.error_pending);
  EXPECT_EQ(emFpu.saved_status, kSavedStatus);
  // The order matters to the check: the status is read first, then TS is set.
  EXPECT_EQ(functions(), (std::vector<uint32_t>{PMKF_GET_FPSW, PMKF_SET_TS}));
}

// The rows follow the order of the checks in fpNotAvail: the guest's EM and TS, a missing
// coprocessor, the pending error with its waiting and no-wait forms, and last a trap without a
// cause.
TEST_F(FpuTest, DeviceNotAvailableByState) {
  struct Row {
    const char* what;
    uint32_t cr0;
    uint8_t have_fpu;
    bool pending, posted;
    std::initializer_list<uint8_t> code;
    int handled;
    uint32_t trap;                    // the frame's trap afterwards
    std::vector<uint32_t> functions;  // int 0x22 functions called
    bool stepping;
    uint32_t eip;  // the frame's EIP afterwards
  };
  // The two bytes d8 c1 make a waiting FADD, so a row that skips it ends with EIP at 2, and one
  // that steps, posts or reflects it leaves EIP at 0.
  const uint8_t fadd = 0xd8, st1 = 0xc1;
  const Row rows[] = {
      {"the guest's EM", kEM, 1, false, false, {fadd, st1}, 0, 7, {}, false, 0},
      {"the guest's TS with an error pending", kTS, 1, true, false, {fadd, st1}, 0, 7, {}, false, 0},
      {"no coprocessor: skipped", 0, 0, false, false, {fadd, st1}, 1, 7, {}, false, 2},
      {"waiting, NE set: exception 16", kNE, 1, true, false, {fadd, st1}, 0, 16, {}, false, 0},
      {"waiting, NE clear: IRQ 13 posted", 0, 1, true, false, {fadd, st1}, 1, 7, {PMKF_FPU_IRQ}, false, 0},
      {"waiting, IRQ posted: stepped", 0, 1, true, true, {fadd, st1}, 1, 7, {PMKF_CLR_TS}, true, 0},
      {"WAIT prefix, NE set: exception 16", kNE, 1, true, false, {0x9b, 0xdf, 0xe0}, 0, 16, {}, false, 0},
      {"no-wait FNSTSW AX: stepped", kNE, 1, true, false, {0xdf, 0xe0}, 1, 7, {PMKF_CLR_TS}, true, 0},
      {"nothing pending: skipped", 0, 1, false, false, {fadd, st1}, 1, 7, {}, false, 2},
  };
  for (const Row& r : rows) {
    emFpu = FpuState{};
    emFpSingleStep = false;
    functions().clear();
    emCR0 = EM_CR0_PE | EM_CR0_ET | r.cr0;
    HaveFPU = r.have_fpu;
    emFpu.error_pending = r.pending;
    emFpu.irq_posted = r.posted;
    DecodedInstruction insn = at(r.code);
    // Compared as truth values, since the contract promises non-zero and not 1.
    EXPECT_EQ(fpNotAvail(&frame(), &insn) != 0, r.handled != 0) << r.what;
    EXPECT_EQ(frame().kernel.trapno, r.trap) << r.what;
    EXPECT_EQ(functions(), r.functions) << r.what;
    EXPECT_EQ(emFpSingleStep, r.stepping) << r.what;
    EXPECT_EQ(frame().kernel.eip, r.eip) << r.what;
    if (r.stepping) {
      EXPECT_EQ(emFpu.stepped.start, insn.start) << r.what << ": the record kept for the step";
    }
  }
}

// The same instruction traps twice: the first trap posts the IRQ and leaves EIP alone, the second
// finds irq_posted set and steps.
TEST_F(FpuTest, WaitingFaddRaisesIrq13OnceThenSteps) {
  emCR0 = EM_CR0_PE | EM_CR0_ET;
  error_reported();
  DecodedInstruction insn = at({0xd8, 0xc1});
  EXPECT_NE(fpNotAvail(&frame(), &insn), 0);
  EXPECT_NE(fpNotAvail(&frame(), &insn), 0);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{PMKF_FPU_IRQ, PMKF_CLR_TS}));
  EXPECT_TRUE(emFpSingleStep);
  // The step's trap: TS again, the error still pending (FADD repairs nothing).
  functions().clear();
  FpSingleStep();
  EXPECT_FALSE(emFpSingleStep);
  EXPECT_TRUE(emFpu.error_pending);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{PMKF_SET_TS}));
}

TEST_F(FpuTest, FnstswAxAfterAnErrorStoresTheSavedStatus) {
  emCR0 = EM_CR0_PE | EM_CR0_ET;
  error_reported();
  // The no-wait form df e0 passes over the IRQ and the exception, so one call to fpNotAvail is
  // enough to reach the step.
  DecodedInstruction insn = at({0xdf, 0xe0});
  ASSERT_EQ(insn.routine, &emFSTSW);
  ASSERT_NE(fpNotAvail(&frame(), &insn), 0);
  // This machine's coprocessor runs the instruction: AX gets its own status.
  uint16_t own;
  asm volatile("fnstsw %0" : "=a"(own));
  // The upper half is a marker: the routine must write 16 bits, turning EAX into 0xdead3881 and
  // leaving 0xdead in place.
  frame().eax = 0xdead0000u | own;
  FpSingleStep();
  EXPECT_EQ(frame().eax, 0xdead0000u | kSavedStatus);
}

// The environment this machine's coprocessor stores, 28 or 14 bytes.
std::vector<uint8_t> own_environment(bool big) {
  // Always 28 bytes at first, because the asm operand is declared with that size; the 14-byte form
  // is cut down afterwards.
  std::vector<uint8_t> env(28);
  // FNSTENV masks the coprocessor's exceptions after storing, so FLDENV loads the environment back
  // to leave the test process as it was. The 0x66 prefix on the other branch selects the 14-byte
  // layout.
  if (big) asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(*reinterpret_cast<uint8_t(*)[28]>(env.data())));
  else asm volatile(".byte 0x66\n\tfnstenv %0\n\t.byte 0x66\n\tfldenv %0" : "=m"(*reinterpret_cast<uint8_t(*)[28]>(env.data())));
  env.resize(big ? 28 : 14);
  return env;
}

uint16_t word_at(uint32_t linear) {
  uint16_t w;
  std::memcpy(&w, guestLinear(linear), 2);
  return w;
}

// Checks that the routine replaces the status word alone, in both layouts, and that the error
// state ends afterwards.
TEST_F(FpuTest, StoredEnvironmentAndStateTakeTheSavedStatus) {
  struct Row {
    const char* what;
    bool big;
    std::initializer_list<uint8_t> code;  // the store to DS:0x100
    bool loads_status;                   // FSTENV puts the status back into the coprocessor
  };
  const Row rows[] = {
      {"FNSTENV of 28 bytes", true, {0xd9, 0x35, 0x00, 0x01, 0x00, 0x00}, true},
      {"FNSTENV of 14 bytes", false, {0x66, 0xd9, 0x35, 0x00, 0x01, 0x00, 0x00}, true},
      {"FNSAVE of 108 bytes", true, {0xdd, 0x35, 0x00, 0x01, 0x00, 0x00}, false},
      {"FNSAVE of 94 bytes", false, {0x66, 0xdd, 0x35, 0x00, 0x01, 0x00, 0x00}, false},
  };
  // The displacement 0x100 in each row's code, taken from the base of the data segment.
  const uint32_t at_linear = fixture::kDataBase + 0x100;
  for (const Row& r : rows) {
    emCR0 = EM_CR0_PE | EM_CR0_ET;
    error_reported();
    script::host().fpu_status.clear();
    DecodedInstruction insn = at(r.code);
    ASSERT_NE(insn.routine, nullptr) << r.what;
    ASSERT_NE(fpNotAvail(&frame(), &insn), 0) << r.what;
    const std::vector<uint8_t> env = own_environment(r.big);
    // Stands in for the store that the stepped instruction would have made. The environment is
    // enough for the FNSAVE rows too, as emFSAVE does not touch what lies behind it.
    put(at_linear, env);
    const uint32_t width = r.big ? 4 : 2;
    // With width 4 the control, status and tag words lie at 0x100, 0x104 and 0x108, with width 2
    // at 0x100, 0x102 and 0x104.
    const uint16_t control = word_at(at_linear), tag = word_at(at_linear + 2 * width);
    functions().clear();
    FpSingleStep();
    EXPECT_EQ(word_at(at_linear + width), kSavedStatus) << r.what;
    EXPECT_EQ(word_at(at_linear), control) << r.what << ": the control word kept";
    EXPECT_EQ(word_at(at_linear + 2 * width), tag) << r.what << ": the tag word kept";
    EXPECT_FALSE(emFpu.error_pending) << r.what;
    EXPECT_EQ(emFpu.saved_status, 0) << r.what;
    // FpSingleStep sets TS before it runs the routine, and the routine's emFPReset clears it
    // again.
    EXPECT_EQ(functions(), (std::vector<uint32_t>{PMKF_SET_TS, PMKF_CLR_TS})) << r.what;
    if (r.loads_status) {
      // 0x3881 without the summary bit 0x80 is 0x3801.
      EXPECT_EQ(script::host().fpu_status, (std::vector<uint16_t>{kSavedStatus & 0xff7f})) << r.what;
    } else {
      EXPECT_TRUE(script::host().fpu_status.empty()) << r.what;
    }
  }
}

// The codes are FNCLEX (db e2) and FNINIT (db e3), both no-wait forms that reach the step with an
// error pending.
TEST_F(FpuTest, ClearAndInitEndTheErrorState) {
  for (std::initializer_list<uint8_t> code : {std::initializer_list<uint8_t>{0xdb, 0xe2},
                                               std::initializer_list<uint8_t>{0xdb, 0xe3}}) {
    emCR0 = EM_CR0_PE | EM_CR0_ET;
    error_reported();
    // Set by hand so that the reset has a posted IRQ to clear.
    emFpu.irq_posted = true;
    DecodedInstruction insn = at(code);
    ASSERT_NE(fpNotAvail(&frame(), &insn), 0);
    FpSingleStep();
    EXPECT_FALSE(emFpu.error_pending);
    EXPECT_FALSE(emFpu.irq_posted);
    // TS is cleared for the step, set when the step ends, then cleared by the routine's reset.
    EXPECT_EQ(functions(), (std::vector<uint32_t>{PMKF_CLR_TS, PMKF_SET_TS, PMKF_CLR_TS}));
  }
}

TEST_F(FpuTest, TraceAllStepsEveryInstruction) {
  emTraceMask = 0x1000;
  emCR0 = EM_CR0_PE | EM_CR0_ET;
  DecodedInstruction insn = at({0xd8, 0xc1});
  fpNotAvail(&frame(), &insn);
  // Only the trace build traces: the release build skips the instruction.
  EXPECT_EQ(emFpSingleStep, kTraceBuild);
  // A step leaves EIP at the instruction for the processor to run it; the release build moves past
  // its two bytes.
  EXPECT_EQ(frame().kernel.eip, kTraceBuild ? 0u : 2u);
  if (kTraceBuild) {
    FpSingleStep();
    EXPECT_FALSE(emFpSingleStep);
    // With no error pending, TS is set again for the sake of the trace, so that the next
    // coprocessor instruction traps too.
    EXPECT_EQ(functions().back(), PMKF_SET_TS);
  }
}

}  // namespace
