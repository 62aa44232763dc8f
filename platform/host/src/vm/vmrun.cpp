#include "vmrun.h"

#include <hk/system.h>
#include <cpu/cpu.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

#include "desc_tables.h"
#include "vm_syscall.h"
#include "devices/ports.h"
#include "memory/frames.h"
#include "memory/pagetables.h"
#include "memory/physmem.h"
#include "nxe/nxe_hooks.h"

namespace hk {

namespace {

constexpr uint32_t kNativeCs = 0x23, kNativeSs = 0x2b;
constexpr uint64_t kSlice = 200000;  // instructions between looks at the process
constexpr unsigned kDescOrder = 4;   // 64 KB: a full GDT or LDT
constexpr unsigned kDescCount = 8192;

// The descriptor tables as the CPU reads them, in physical memory.
struct VmTables {
  nxe_desc* idt = nullptr;
  nxe_desc* gdt = nullptr;
  nxe_desc* ldt = nullptr;                 // an empty LDT for a process without one
  std::vector<unsigned> gdt_own;  // the process's entries written last time
  bool host_copied = false;       // the host's part as of host_version
  unsigned host_version = 0;
  bool vm_gates = false;          // the gates name kVmGateCs
};

// A gate into the kernel code segment as a virtual machine process's IDT
// holds it: the process may own GDT entry 0x10 itself.
nxe_desc vm_gate(nxe_desc gate) {
  if (((gate.low >> 16) & ~3u) == kKernelCs) gate.low = (gate.low & 0xffffu) | (kVmGateCs | ((gate.low >> 16) & 3)) << 16;
  return gate;
}

uint32_t linear_of(const void* p) { return kKernelBase + uint32_t(physmem_phys(p)); }

void tables_free(VmTables& t) {
  if (t.idt) physmem_free(t.idt, 0);
  if (t.gdt) physmem_free(t.gdt, kDescOrder);
  if (t.ldt) physmem_free(t.ldt, kDescOrder);
  t = VmTables{};
}

// Replaces the entries written last time by the process's current ones; an
// entry of the host's part that the process no longer holds is the host's again.
void own_entries(nxe_desc* table, std::vector<unsigned>& written, const std::map<unsigned, nxe_desc>& now) {
  for (unsigned index : written) table[index] = index < kGdtPerProcess ? gdt_entry(index) : nxe_desc{};
  written.clear();
  for (const auto& [index, desc] : now) {
    table[index] = desc;
    written.push_back(index);
  }
}

bool tables_alloc(VmTables& t) {
  t.idt = static_cast<nxe_desc*>(physmem_alloc(0));
  t.gdt = static_cast<nxe_desc*>(physmem_alloc(kDescOrder));
  t.ldt = static_cast<nxe_desc*>(physmem_alloc(kDescOrder));
  if (t.idt && t.gdt && t.ldt) {
    std::memset(t.gdt, 0, kDescCount * sizeof(nxe_desc));
    std::memset(t.ldt, 0, kDescCount * sizeof(nxe_desc));
    return true;
  }
  tables_free(t);
  return false;
}

cpu::Segment system_segment(uint16_t attr, const void* base, uint32_t limit) {
  return cpu::Segment{0, attr, linear_of(base), limit};
}

// The host's tables and the process's own entries, as they stand now. The
// host's part is copied again only after it changed: every return to the
// guest passes here.
void tables_sync(Task& task, VmTables& t, cpu::State& s) {
  if (!t.host_copied || t.host_version != host_tables_version() || t.vm_gates != task.vm_mark) {
    for (unsigned v = 0; v < kIdtSize; ++v) t.idt[v] = task.vm_mark ? vm_gate(idt_gate(v)) : idt_gate(v);
    t.vm_gates = task.vm_mark;
    for (unsigned i = 0; i < kGdtPerProcess; ++i) t.gdt[i] = gdt_entry(i);
    t.host_copied = true;
    t.host_version = host_tables_version();
  }
  own_entries(t.gdt, t.gdt_own, task.gdt);
  s.gdtr = cpu::TableReg{linear_of(t.gdt), kDescCount * 8 - 1};
  s.idtr = cpu::TableReg{linear_of(t.idt), kIdtSize * 8 - 1};
  constexpr uint16_t kLdtAttr = cpu::AttrP | 0x2, kTssAttr = cpu::AttrP | 0xb;
  if (task.private_ldt) {
    s.ldtr = system_segment(kLdtAttr, task.private_ldt, task.private_ldt_count * 8 - 1);
  } else {
    // The process LDT itself: what kernel code writes through its alias stays.
    s.ldtr = system_segment(kLdtAttr, task.ldt ? task.ldt : t.ldt, kDescCount * 8 - 1);
  }
  if (nxe_tss* tss = task.tss ? task.tss : nxe_alloc_priv_tss())
    s.tr = system_segment(kTssAttr, tss, sizeof(nxe_tss) - 1);
}

// The interrupted user state into regbase, as the processor and the entry code leave it.
void save_frame(const cpu::State& s, nxe_regs& r) {
  r.eax = s.r[cpu::EAX];
  r.ebx = s.r[cpu::EBX];
  r.ecx = s.r[cpu::ECX];
  r.edx = s.r[cpu::EDX];
  r.esi = s.r[cpu::ESI];
  r.edi = s.r[cpu::EDI];
  r.ebp = s.r[cpu::EBP];
  r.eip = s.eip;
  r.cs = s.seg[cpu::SegCS].sel;
  r.eflags = s.eflags;
  r.esp = s.r[cpu::ESP];
  r.ss = s.seg[cpu::SegSS].sel;
  r.error = 0;
  if (s.eflags & cpu::FlagVM) {
    r.ds = r.es = 0;
    r.v86_es = s.seg[cpu::SegES].sel;
    r.v86_ds = s.seg[cpu::SegDS].sel;
    r.v86_fs = s.seg[cpu::SegFS].sel;
    r.v86_gs = s.seg[cpu::SegGS].sel;
  } else {
    r.ds = s.seg[cpu::SegDS].sel;
    r.es = s.seg[cpu::SegES].sel;
  }
}

// Returns to user mode from regbase: a bad data selector loads null; a bad
// CS or SS answers its fault and leaves the CPU as it was.
cpu::Fault load_frame(cpu::Cpu* c, const nxe_regs& r) {
  cpu::State& s = cpu::state(c);
  s.cpl = 0;
  if (!(r.eflags & cpu::FlagVM)) {
    for (auto [seg, sel] : {std::pair{cpu::SegDS, r.ds}, std::pair{cpu::SegES, r.es}})
      if (cpu::load_data_segment(c, seg, uint16_t(sel)).vector != 0xff) cpu::load_data_segment(c, seg, 0);
  }
  const uint32_t frame[9] = {r.eip, r.cs, r.eflags, r.esp, r.ss, r.v86_es, r.v86_ds, r.v86_fs, r.v86_gs};
  cpu::Fault f = cpu::iret_from_ring0(c, frame);
  if (f.vector != 0xff) return f;
  s.r[cpu::EAX] = r.eax;
  s.r[cpu::EBX] = r.ebx;
  s.r[cpu::ECX] = r.ecx;
  s.r[cpu::EDX] = r.edx;
  s.r[cpu::ESI] = r.esi;
  s.r[cpu::EDI] = r.edi;
  s.r[cpu::EBP] = r.ebp;
  return f;
}

nxe_gate_fn gate_fn(uint8_t vector) {
  const nxe_desc& g = idt_gate(vector);
  return reinterpret_cast<nxe_gate_fn>(uintptr_t((g.high & 0xffff0000u) | (g.low & 0xffffu)));
}

// Runs the gate of the vector on regbase: a module's handler or the host's own.
void deliver(Task& task, uint8_t vector, uint32_t error) {
  nxe_regs* r = task_regbase(task);
  reinterpret_cast<uint32_t*>(r)[-1] = vector;
  r->error = error;
  task.vm_resume = false;
  gate_fn(vector)(r);
}

// The host's return to user mode ends in this instruction (IRET): a return
// that faults is a kernel-mode exception at it.
const uint8_t kReturnInstruction = 0xcf;
constexpr uint32_t kKernelCs = 0x10;

// The return faulted on the guest's CS or SS: the vector's gate sees the
// fault as the host's processor raises it, in kernel mode at the return
// instruction (a frame of its own, the trap number in the word before it),
// while regbase still holds the guest's frame. True when the handler asked to
// go on (after rewriting regbase); the host's own gate makes it SIGSEGV.
bool return_fault(Task& task, const cpu::Fault& f) {
  struct {
    uint32_t trap;
    nxe_regs regs;
  } k{};
  k.trap = f.vector;
  k.regs = *task_regbase(task);
  k.regs.cs = kKernelCs;
  k.regs.eip = uint32_t(reinterpret_cast<uintptr_t>(&kReturnInstruction));
  k.regs.eflags = 0x2;  // the return path runs with interrupts off
  k.regs.error = f.error;
  k.regs.esp = k.regs.ss = 0;  // no level change: the processor pushes no stack
  task.vm_resume = false;
  gate_fn(f.vector)(&k.regs);
  return task.vm_resume;
}

// The signal Linux sends for an exception of user mode it does not resolve.
int signal_of(unsigned vector) {
  switch (vector) {
    case 0: case 16: return SIGFPE;
    case 1: case 3: return SIGTRAP;
    case 6: return SIGILL;
    case 17: return SIGBUS;
    default: return SIGSEGV;
  }
}

void fatal_signal(Task& task, int sig) {
  kill(task.pub.pid, sig);
  task.vm_resume = false;
}

// Guest memory seen from the kernel: through the process's page tables, faulting pages in.
template <typename Copy>
size_t vm_copy(Task& task, uint32_t address, size_t n, bool write, Copy copy) {
  size_t done = 0;
  while (done < n) {
    uint32_t at = uint32_t(address + done);
    size_t chunk = std::min<size_t>(n - done, kPage - (at & (kPage - 1)));
    if (!copy(at, done, chunk)) {
      if (!pages_fault(task.pages, task.aspace, at & ~(kPage - 1), write, false)) break;
      cpu::invlpg(task.vm_cpu, at);
      if (!copy(at, done, chunk)) break;
    }
    done += chunk;
  }
  return done;
}

size_t vm_read(Task& task, void* to, uint32_t from, size_t n) {
  return vm_copy(task, from, n, false, [&](uint32_t at, size_t done, size_t chunk) {
    return cpu::read_linear(task.vm_cpu, at, static_cast<char*>(to) + done, uint32_t(chunk), false);
  });
}

size_t vm_write(Task& task, uint32_t to, const void* from, size_t n) {
  return vm_copy(task, to, n, true, [&](uint32_t at, size_t done, size_t chunk) {
    return cpu::write_linear(task.vm_cpu, at, static_cast<const char*>(from) + done, uint32_t(chunk), false);
  });
}

const UserMemoryOps kVmUserMemory = {kUserTop, vm_read, vm_write};

// The task whose coprocessor state the host processor holds. As Linux
// switches lazily, CR0.TS is set whenever another task's user space runs on
// the processor, so that its next coprocessor instruction takes #NM; the
// host's #NM gate then "loads" the task's state (kept in its CPU) by
// clearing TS.
Task* g_fpu_owner = nullptr;

// CR0 of the host processor while the task's user space runs.
void enter_user_cr0(Task& task, cpu::State& s) {
  if (g_fpu_owner != &task) write_cr0(read_cr0() | X86_CR0_TS);
  s.cr0 = uint32_t(read_cr0());
}
// What the processor changed (a task switch of the guest sets TS).
void leave_user_cr0(const cpu::State& s) {
  write_cr0((read_cr0() & ~X86_CR0_TS) | (s.cr0 & X86_CR0_TS));
}

// A port the process's I/O bitmap opens is the host's own.
uint32_t host_port_in(void*, uint16_t port, unsigned size) { return ports_in(port, size); }
void host_port_out(void*, uint16_t port, unsigned size, uint32_t value) { ports_out(port, size, value); }

bool gone(Task& task, Entry& entry) { return task.exited || (entry.signals() && entry.signals()->fatal); }

}  // namespace

void vm_native_frame(Task& task) {
  nxe_regs* r = task_regbase(task);
  r->cs = kNativeCs;
  r->ss = kNativeSs;
  r->ds = r->es = kNativeSs;
  r->eflags = 0x202;
}

bool vm_frame_is_guest(Task& task) {
  const nxe_regs* r = task_regbase(task);
  return (r->eflags & cpu::FlagVM) || uint16_t(r->cs) != kNativeCs;
}

int vm_run(Task& task, Entry& entry) {
  VmTables tables;
  uint32_t* dir = pages_dir(task.pages);
  if (!dir || !tables_alloc(tables)) return -ENOMEM;
  cpu::Bus bus{frames_table(), frames_count(), &task, host_port_in, host_port_out, nullptr, nullptr};
  cpu::Cpu* c = cpu::create(bus);
  cpu::State& s = cpu::state(c);
  s.cr0 = uint32_t(read_cr0());  // protected mode and paging for the returns to user mode
  s.cr3 = uint32_t(physmem_phys(dir));
  task.vm_cpu = c;
  task.umem = &kVmUserMemory;
  int result = 0;
  bool returned = true;  // the last return to user mode worked
  for (;;) {
    tables_sync(task, tables, s);
    cpu::Fault f = load_frame(c, *task_regbase(task));
    if (f.vector != 0xff) {
      // The frame names a CS or SS the guest may not have: the module's
      // guest-failure path may rewrite it once; else the process cannot continue.
      bool again = returned && return_fault(task, f);
      returned = false;
      if (gone(task, entry)) break;
      if (again) continue;
      fatal_signal(task, SIGSEGV);
      result = -EFAULT;
      break;
    }
    returned = true;
    // A signal that ended a sleep was the native half's to catch: it is not pending in the guest.
    if (entry.signals()) entry.signals()->pending = false;
    enter_user_cr0(task, s);
    entry.lock().unlock();
    cpu::Event e = cpu::run(c, s.icount + kSlice);
    entry.lock().lock();
    leave_user_cr0(s);
    if (gone(task, entry)) break;
    save_frame(s, *task_regbase(task));
    switch (e.stop) {
      case cpu::Stop::Exception:
      case cpu::Stop::SoftInt:
        if (e.vector == cpu::VecPF) task.fault_address = e.cr2;
        deliver(task, e.vector, e.has_error ? e.error : 0);
        break;
      case cpu::Stop::Gate:
        // Call gates into ring 0 are not the host's: as Linux, a protection fault.
        deliver(task, cpu::VecGP, e.error & ~3u);
        break;
      case cpu::Stop::Shutdown:
        fatal_signal(task, SIGSEGV);
        break;
      case cpu::Stop::FpuError:
        // CR0.NE clear: the PC's IRQ 13, which the kernel takes as the coprocessor error.
        deliver(task, cpu::VecMF, 0);
        break;
      default:
        task.vm_resume = true;
        break;
    }
    if (gone(task, entry)) break;
    if (!task.vm_resume) {
      result = task.vm_exit >= 0 ? 0 : -EINTR;
      break;
    }
    nxe_return_to_user(task);
  }
  task.umem = &kNativeUserMemory;
  task.vm_cpu = nullptr;
  if (g_fpu_owner == &task) g_fpu_owner = nullptr;
  cpu::destroy(c);
  tables_free(tables);
  if (task.exited) task_exit_finish(task);
  return result;
}

void host_gate(nxe_regs* regbase) {
  Task* task = current_task();
  if (!task || !task->vm_cpu) return;
  unsigned vector = reinterpret_cast<uint32_t*>(regbase)[-1];
  cpu::State& s = cpu::state(task->vm_cpu);
  switch (vector) {
    case cpu::VecNM:
      write_cr0(read_cr0() & ~X86_CR0_TS);
      s.cr0 &= ~cpu::Cr0TS;
      g_fpu_owner = task;
      task->vm_resume = true;
      return;
    case 0x80:
      if (!vm_syscall_allowed(*task, *regbase)) {
        regbase->eip -= kSyscallInsnBytes;
        deliver(*task, cpu::VecGP, kSyscallRefusedError);
        return;
      }
      task->vm_resume = true;
      vm_syscall(*task, *regbase);
      return;
    case cpu::VecPF:
      if (pages_fault(task->pages, task->aspace, task->fault_address, regbase->error & 2, regbase->error & 4)) {
        cpu::invlpg(task->vm_cpu, task->fault_address);
        task->vm_resume = true;
        return;
      }
      break;
    default:
      break;
  }
  fatal_signal(*task, signal_of(vector));
}

}  // namespace hk

extern "C" unsigned short hk_fnstsw(void) {
  hk::Task* task = hk::current_task();
  return task && task->vm_cpu ? cpu::x87_status_word(cpu::state(task->vm_cpu)) : 0;
}

extern "C" void hk_fnclex(void) {
  hk::Task* task = hk::current_task();
  if (task && task->vm_cpu) cpu::x87_clear_exceptions(cpu::state(task->vm_cpu));
}

extern "C" void nxe_process_trapret(nxe_regs*) {
  if (hk::Task* task = hk::current_task()) task->vm_resume = true;
}
