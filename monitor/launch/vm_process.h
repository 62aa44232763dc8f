// The virtual machine process: the child of the launch that binds itself to
// the session, attaches the virtual devices, maps the emulator and enters the
// guest.
#pragma once

#include <cstdint>

constexpr uint32_t RESET_SS_SP = 0x0000FFFE;
constexpr uint32_t RESET_CS_IP = 0xF000FFF0;
constexpr uint32_t SYNC_VM_STARTED = 0x1;
constexpr uint32_t SYNC_START_FAILED = 0x2;
constexpr uint32_t SYNC_FAILURE_SHOWN = 0x4;
constexpr uint32_t SYNC_VISPANE_READY = 0x8;

struct StartRegs {
  uint32_t ss_sp, cs_ip;
};
// From the loaded DOS image's start record, or the reset vector without one.
StartRegs start_registers();
// Inverts the DOS side's floppy-swap bit; the new state.
bool toggle_floppy_swap();
// Every catching handler of the monitor back to the default action.
void drop_monitor_handlers();
// Every signal ignored but SIGTERM and SIGSEGV.
void vm_signal_state();
// Everything before the start: bound to the session, privileges gone for
// good, devices attached, emulator mapped, log closed, signals set.
StartRegs vm_prepare();
// Does not return.
[[noreturn]] void vm_process();
