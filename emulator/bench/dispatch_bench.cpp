// Events per second through the fault dispatch and the resume, in the native
// build of one image's configuration: a level-3 guest loop whose every
// iteration enters the emulator twice, INT 0x30 through a DPL-3 trap gate
// into a level-0 handler and that handler's IRETD back, each event from the
// frame the last resume left. Prints figures; asserts nothing.
//   emulator-dispatch-bench-{release,trace} [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "decoder/routine_table.h"
#include "dispatch/fault_counters.h"
#include "dispatch/test/dispatch_fixture.h"
#include "exceptions/int_routines.h"
#include "exceptions/iret.h"
#include "runtime/build_kind.h"

namespace fixture {
RoutineLog routine_log;
int marking_routine(DecodedInstruction*) { return 0; }
}  // namespace fixture

namespace {

constexpr uint32_t kLoop = 0x100, kHandler = 0x2000, kVector = 0x30;

struct Bench : fixture::Dispatch {
  void TestBody() override {}
  void prepare() {
    SetUp();
    emRoutineTable[R_INT] = emINT;
    emRoutineTable[R_IRET] = emIret;
    idt(kVector, fixture::gate(fixture::kCode0, kHandler, 0xef));  // 32-bit trap gate, DPL 3
    put(fixture::kUserCode + kLoop, {0xcd, uint8_t(kVector)});
    put(fixture::kCodeBase + kHandler, {0xcf});
    EmEntryFrame& f = frame();
    f.kernel.cs = fixture::kCode3;
    f.kernel.ss = fixture::kStack3;
    f.ds = f.es = 0;
    f.kernel.eip = kLoop;
    f.kernel.esp = 0x1000;
  }
  // One event from the frame as it stands, then the resume.
  void event() {
    frame().kernel.trapno = 13;
    frame().kernel.error = 0;
    fixture::resumed([this] {
      while (wnPMFault(&frame()) == 1) {
      }
      emResume(&frame());
    });
    frame() = fixture::resumed_frame;
    // After the round trip the loop's INT comes again.
    if (frame().kernel.cs == fixture::kCode3) frame().kernel.eip = kLoop;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 100000;
  Bench bench;
  bench.prepare();
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r) {
    bench.event();
    bench.event();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t events = emFaultCounters.set_contexts;
  const uint64_t emulated = uint64_t(emDispatch.emulated_pm) + emFaultCounters.rm_emulates + emFaultCounters.vm_emulates;
  std::printf("emulator dispatch (%s build): %llu events in %.3f s: %.0f events/s, %.2f guest instructions per event, "
              "%u deliveries of vector 0x%x\n",
              kTraceBuild ? "trace" : "release", static_cast<unsigned long long>(events), seconds,
              seconds > 0 ? double(events) / seconds : 0.0, events ? double(emulated) / double(events) : 0.0,
              emVectorCounts[kVector], kVector);
  bench.TearDown();
  return 0;
}
