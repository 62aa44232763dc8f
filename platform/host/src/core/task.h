// Processes known to the host kernel.
#pragma once

#include <hk/nxe.h>
#include <hk/sched.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klock.h"
#include "memory/aspace.h"
#include "memory/pagetables.h"

namespace cpu {
struct Cpu;
}

namespace hk {

struct Waiter;

// The native half of a VM process performs a system call for its user space
// (request: an hkproto::Upcall and its input data). False when the process
// cannot be asked (it has gone).
struct Upcaller {
  virtual bool call(const std::string& request, std::string* out, int32_t* result) = 0;
};

// How kernel code reaches a task's user memory; answers bytes copied.
struct UserMemoryOps {
  uint64_t top;  // end of user space (a native i386 process on this host reaches 4 GB)
  size_t (*read)(struct Task& task, void* to, uint32_t from, size_t n);
  size_t (*write)(struct Task& task, uint32_t to, const void* from, size_t n);
};
extern const UserMemoryOps kNativeUserMemory;

struct Task {
  task_struct pub{};             // what modules see
  int pidfd = -1;                // becomes readable when the process exits
  unsigned long long start_time = 0;
  uint32_t event_handle = 0;
  std::vector<Signals*> active;  // requests of the process now in the kernel
  bool exited = false;
  // NXE state.
  bool vm_mark = false;
  bool event_posted = false;
  uint32_t proc_record[4] = {};
  nxe_tss* tss = nullptr;            // in physical memory, so the CPU reads its bitmap
  nxe_desc* ldt = nullptr;            // the process LDT in physical memory (kLdtOrder), made by its first entry
  std::map<unsigned, nxe_desc> gdt;   // per-process GDT entries, by index
  void* private_ldt = nullptr;
  unsigned private_ldt_count = 0;
  uint16_t syscall_cs = 0;           // the emulator's code selector (nxe_set_syscall_cs), 0 none
  AddressSpace aspace;
  PageTables pages;                  // what the CPU walks for it
  uint32_t fault_address = 0;        // the last page fault given to the host
  uint32_t fault_error = 0;
  const UserMemoryOps* umem = &kNativeUserMemory;
  cpu::Cpu* vm_cpu = nullptr;  // while its user space runs on the CPU
  bool vm_resume = false;      // the handler of the event asked to continue
  int vm_exit = -1;            // the status its user space gave to exit
  Upcaller* upcall = nullptr;  // while its native half waits in a call

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { std::free(pub.kstack); }
};

inline Task& task_of(task_struct* t) { return *reinterpret_cast<Task*>(t); }
inline nxe_regs* task_regbase(Task& task) {
  return reinterpret_cast<nxe_regs*>(task.pub.kstack + THREAD_SIZE - sizeof(nxe_regs));
}

// The task of a live process, made on first contact. Null when the process is gone.
std::shared_ptr<Task> task_for_pid(int pid);
std::shared_ptr<Task> task_find(int pid);
// Every live task's exit notifier, for the watcher.
std::vector<std::shared_ptr<Task>> task_all();
// The process has gone: run the exit hook and forget it (kernel lock held).
void task_exit(Task& task);
// The rest of the exit, once the process's user space has left the CPU.
void task_exit_finish(Task& task);
// A new program image replaced the process's old one.
void task_exec(Task& task);
// The child inherits a copy of the parent's simulated address space and its session pointer.
void task_fork(Task& child, Task& parent);

// A signal (or the end of the process) is now pending for a request: wake its sleep.
void signal_request(Signals& signals, bool fatal);

// The host kernel's own descriptor of the process's open file behind fd (the
// same open file description), or -1.
int task_fd(Task& task, int fd);

// Ids from /proc/<pid>/status; field 0 real, 1 effective.
bool task_ids(int pid, const char* key, unsigned field, unsigned* out);

}  // namespace hk
