// The scripted stand-in for the fault dispatch, linked into both images until
// the dispatch is built. Each event's instruction is decoded at CS:EIP with
// the guest's real-mode segments (and, in the trace build, put into the trace
// ring, which disassembles it into the log with trace bit 0x1). The guest
// says what the emulator does with each of its events through words at fixed
// linear addresses:
//   0x4F0  the command: 1 end the session (SWT_EXIT notice), 2 restart it
//          (SWT_TRYBOOT notice), 3 resume the guest behind the instruction
//          (EAX then holds the virtual CR0, as for MOV EAX, CR0), 4 emExit
//          with the code in the argument; anything else emExit(1)
//   0x4F2  the argument: the exit code for 4
//   0x4F4  the emulator counts the events it took here
// The module's exit and reset requests are handled as the dispatch will.
#include "decoder/decoder.h"
#include "decoder/instruction_stats.h"
#include "descriptors/segment_registers.h"
#include "dispatch/fault_dispatch.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "host/notices.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "startup/entries.h"
#include "trace/trace_ring.h"

namespace {

constexpr uint32_t kCommandAt = 0x4F0, kArgumentAt = 0x4F2, kEventsAt = 0x4F4;
enum : uint16_t { CMD_QUIT = 1, CMD_TRYBOOT = 2, CMD_RESUME = 3, CMD_EXIT = 4 };

uint16_t get_word(uint32_t at) { return uint16_t(guestLinear(at)[0] | guestLinear(at)[1] << 8); }
void put_word(uint32_t at, uint16_t value) {
  guestLinear(at)[0] = uint8_t(value);
  guestLinear(at)[1] = uint8_t(value >> 8);
}

// The guest as the real-mode dispatch sees it: its flags and the six segments
// from the frame's words.
void take_guest(const EmEntryFrame& f) {
  vflags = f.kernel.eflags;
  const uint32_t values[EM_SEGMENT_REGISTERS] = {f.kernel.es, f.kernel.cs, f.kernel.ss,
                                                 f.kernel.ds, f.kernel.fs, f.kernel.gs};
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    emSetRealModeSegment(&emSegs[r], uint16_t(values[r]), EM_ATTR_REAL_MODE);
  emInstructionStart = f.kernel.eip;
}

// The event's instruction; a guest exception while decoding it ends the machine.
void decode_event(DecodedInstruction* insn) {
  if (emSetjmp(&emMainRecovery)) {
    emMainRecoveryArmed = false;
    emLog("scripted dispatch: exception %x decoding the instruction\n", emRaisedVector);
    emExit(1);
  }
  emMainRecoveryArmed = true;
  insn->cs = emSegs[EM_CS];
  insn->eip = emInstructionStart;
  emFetchInstruction(insn);
  emMainRecoveryArmed = false;
  emCountInstruction(insn);
  emTraceRingAdd(insn);
}

void act(EmEntryFrame* f) {
  if (f->kernel.trapno == EX_VXL_EXIT) emExitRequest(*f);
  if (f->kernel.trapno == EX_VXL_RESET) emSendServerTryBoot();
  put_word(kEventsAt, uint16_t(get_word(kEventsAt) + 1));
  take_guest(*f);
  DecodedInstruction insn;
  decode_event(&insn);
  uint16_t command = get_word(kCommandAt), argument = get_word(kArgumentAt);
  if (kTraceBuild)
    emLog("scripted dispatch: trap %x at %04x:%08x, command %d (%d)\n", f->kernel.trapno, f->kernel.cs & 0xffff,
          f->kernel.eip, command, argument);
  switch (command) {
    case CMD_QUIT: emSendServerQuit();
    case CMD_TRYBOOT: emSendServerTryBoot();
    case CMD_EXIT: emExit(argument);
    case CMD_RESUME:
      put_word(kCommandAt, 0);
      f->kernel.eip = insn.eip;
      f->eax = emCR0;
      return;
    default:
      emLog("scripted dispatch: no command %d for trap %x\n", command, f->kernel.trapno);
      emExit(1);
  }
}

}  // namespace

extern "C" void wnRMFault(EmEntryFrame* frame) { act(frame); }

extern "C" int wnPMFault(EmEntryFrame* frame) {
  act(frame);
  return 0;
}

extern "C" void emResume(EmEntryFrame* frame) {
  frame->kernel.cr0 = emCR0;
  emResumeStub(frame);
}

void emResetFaultDispatch() {}
