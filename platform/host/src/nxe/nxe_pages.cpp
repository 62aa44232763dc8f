// NXE page services: the VM process's page directory, frame references,
// file cookies, its CPU's TLB and user page faults.
#include <hk/nxe.h>

#include <cpu/cpu.h>
#include <unistd.h>

#include "core/klock.h"
#include "core/task.h"
#include "memory/frames.h"
#include "memory/pagetables.h"

using namespace hk;

namespace {

// Faults the page in for the most access its mapping allows, as a kernel reference would.
uint32_t entry_for(Task& task, uint32_t address) {
  uint32_t entry = pages_entry(task.pages, address);
  if (entry & kPtePresent) return entry;
  // A read-only page fails the write attempt and gets its entry from the read attempt. If both
  // fail, the lookup below gives a value without the present bit.
  if (!pages_fault(task.pages, task.aspace, address, true, false))
    pages_fault(task.pages, task.aspace, address, false, false);
  return pages_entry(task.pages, address);
}

// Page-fault error code bits.
constexpr unsigned long kPfWrite = 2, kPfUser = 4;

}  // namespace

extern "C" {

void* nxe_get_pagedir(void) {
  Task* task = current_task();
  return task ? pages_dir(task->pages) : nullptr;
}

unsigned long nxe_add_page_ref(unsigned long source) {
  Task* task = current_task();
  if (!task || source >= kUserTop) return 0;
  uint32_t entry = entry_for(*task, uint32_t(source));
  if (!(entry & kPtePresent)) return 0;
  // The caller now owns one reference, given back through nxe_remove_page_ref. The result keeps
  // the frame address and bit 0 alone: entry 0x5067 becomes 0x5001.
  frame_get(entry >> 12);
  return (entry & ~0xfffu) | 1;
}

void nxe_remove_page_ref(unsigned long, unsigned long entry, void*, unsigned long) {
  // Bit 0 says that a reference was taken, so the 0 of a failed nxe_add_page_ref is ignored here.
  if (entry & 1) frame_put(uint32_t(entry >> 12));
}

void* nxe_get_file_cookie(int fd) {
  Task* task = current_task();
  int own = task ? task_fd(*task, fd) : -1;
  if (own < 0) return nullptr;
  // The cookie owns this descriptor, apart from the process's own fd, until nxe_put_file_cookie
  // closes it and frees the cookie.
  return new int(own);
}

void nxe_put_file_cookie(void* cookie) {
  int* own = static_cast<int*>(cookie);
  if (!own) return;
  close(*own);
  delete own;
}

void nxe_flush_tlb(void) {
  Task* task = current_task();
  if (task && task->vm_cpu) cpu::flush_tlb(task->vm_cpu);
}

void nxe_invlpg(unsigned long address) {
  Task* task = current_task();
  if (task && task->vm_cpu) cpu::invlpg(task->vm_cpu, uint32_t(address));
}

int nxe_upageflt(unsigned long address, unsigned long error) {
  Task* task = current_task();
  if (!task || address >= kUserTop) return 0;
  // Recorded before the fault is resolved, so nxe_pgfault_get_state reports it even when that
  // fails.
  task->fault_address = uint32_t(address);
  task->fault_error = uint32_t(error);
  // Error code 6, for example, has both bits set: a write from ring 3.
  return pages_fault(task->pages, task->aspace, uint32_t(address), error & kPfWrite, error & kPfUser);
}

void nxe_pgfault_get_state(nxe_pgfault_state* state) {
  Task* task = current_task();
  if (!task || !state) return;
  state->address = task->fault_address;
  state->error = task->fault_error;
}

// Puts back what nxe_pgfault_get_state saved, so a fault taken in between does not replace the
// earlier one.
void nxe_pgfault_restore_state(const nxe_pgfault_state* state) {
  Task* task = current_task();
  if (!task || !state) return;
  task->fault_address = state->address;
  task->fault_error = state->error;
}

}  // extern "C"
