// Fixture for the trap paths: a session with an emulator registered, a saved
// frame with the trap number before it, and the emulator's stack in memory.
#pragma once

#include <cstring>

#include <hk/nxe.h>

#include "core/session.h"
#include "handover/em_entry.h"
#include "module_fixture.h"
#include "traps/trap_stubs.h"

class TrapTest : public ModuleTest {
 protected:
  static constexpr u16 kEmCs = 0x35, kEmSs = 0x3d;
  static constexpr u32 kV86Entry = 0xbf00206c, kPmEntry = 0xbf002084;

  void SetUp() override {
    ModuleTest::SetUp();
    p = open_session(0);
    std::memset(&tss, 0, sizeof tss);
    tss.esp0 = 0x1000;
    p->v_tss = &tss;
    p->v_emcs_v86 = p->v_emcs_pm = kEmCs;
    p->v_emss = kEmSs;
    p->v_ementry_v86 = kV86Entry;
    p->v_ementry_pm = kPmEntry;
    p->v_emstack = addr(stack + kStackWords);
    fresh_frame();
  }
  // An empty frame of the session, a stack of 0xee bytes, the task in virtual-8086 layout.
  void fresh_frame() {
    std::memset(stack, 0xee, sizeof stack);
    std::memset(&frame, 0, sizeof frame);
    frame.regs.session = addr(p);
    p->v_emdscr_swapped = 0;
    p->vm86_mode = 0;
    tss.esp0 = 0x1000;
  }
  void TearDown() override {
    _V_task_close(0);
    ModuleTest::TearDown();
  }
  template <typename T>
  static u32 addr(const T* at) { return u32(reinterpret_cast<uintptr_t>(at)); }
  nxe_regs* r() { return &frame.regs; }
  void set_trap(u32 trap) { frame.trapno = trap; }
  // Word i of the emulator's stack counted down from its top (1: the word just below).
  u32 below_top(u32 i) const { return stack[kStackWords - i]; }

  // A guest in virtual-8086 mode at 1000:0100, SS:SP 2000:0FFE.
  void v86_guest() {
    frame.regs.eflags = 0x23202;
    frame.regs.cs = 0x1000, frame.regs.eip = 0x100;
    frame.regs.ss = 0x2000, frame.regs.esp = 0xffe;
    frame.regs.v86_es = 0x3000, frame.regs.v86_ds = 0x4000, frame.regs.v86_fs = 0x5000, frame.regs.v86_gs = 0x6000;
  }
  // A protected-mode guest at the ring (flat host selectors for ring 3).
  void pm_guest(u32 cs, u32 ss) {
    frame.regs.eflags = 0x3202;
    frame.regs.cs = cs, frame.regs.eip = 0x401000;
    frame.regs.ss = ss, frame.regs.esp = 0x7ff000;
  }

  static constexpr u32 kStackWords = 256;
  struct {
    u32 trapno;
    nxe_regs regs;
  } frame;
  static_assert(sizeof(u32) + sizeof(nxe_regs) == 88, "trap number directly before regbase");
  u32 stack[kStackWords];
  nxe_tss tss;
  vm86* p = nullptr;
};
