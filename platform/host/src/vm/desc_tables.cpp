#include "desc_tables.h"

#include <cerrno>
#include <cstring>

#include "core/klock.h"
#include "core/task.h"
#include "memory/physmem.h"

namespace hk {

namespace {

// Flat descriptors: base 0, 32-bit, page granular, limit in pages.
constexpr nxe_desc flat(unsigned dpl, bool code, uint32_t limit = 0xfffff) {
  return nxe_desc{limit & 0xffffu,
                  (limit & 0xf0000u) | 0x00c00000u | 0x8000u | (dpl << 13) | 0x1000u | (code ? 0xa00u : 0x200u)};
}

// What every process's own part of the GDT holds from its start: flat ring-3
// code and data up to the kernel, the selectors of the emulator's first set-up.
constexpr uint32_t kBelowKernel = 0xbffff;
constexpr struct {
  unsigned selector;
  nxe_desc desc;
} kProcessGdt[] = {
    {0x1013, flat(3, true, kBelowKernel)},
    {0x101b, flat(3, false, kBelowKernel)},
};

struct Tables {
  nxe_desc idt[kIdtSize] = {};
  bool module_gate[kIdtSize] = {};
  nxe_desc gdt[kGdtPerProcess] = {};
  Tables() {
    // Linux's gates: user code may raise INT3, INTO, BOUND and the system call itself.
    for (unsigned v = 0; v < kIdtSize; ++v)
      idt[v] = kernel_gate(host_gate, v == 3 || v == 4 || v == 5 || v == 0x80 ? 3 : 0);
    gdt[kKernelCs >> 3] = flat(0, true);
    gdt[kVmGateCs >> 3] = flat(0, true);
    gdt[0x18 >> 3] = flat(0, false);
    gdt[0x23 >> 3] = flat(3, true);
    gdt[0x2b >> 3] = flat(3, false);
  }
};

Tables g_tables;
unsigned g_tables_version = 0;

}  // namespace

nxe_desc kernel_gate(nxe_gate_fn fn, unsigned dpl) {
  uint32_t offset = uint32_t(reinterpret_cast<uintptr_t>(fn));
  return nxe_desc{0x00100000u | (offset & 0xffffu), (offset & 0xffff0000u) | 0x8e00u | (dpl << 13)};
}

const nxe_desc& idt_gate(unsigned vector) { return g_tables.idt[vector % kIdtSize]; }
const nxe_desc& gdt_entry(unsigned index) { return g_tables.gdt[index % kGdtPerProcess]; }
unsigned host_tables_version() { return g_tables_version; }

void gdt_process_start(std::map<unsigned, nxe_desc>& gdt) {
  gdt.clear();
  for (const auto& e : kProcessGdt) gdt[e.selector >> 3] = e.desc;
}

}  // namespace hk

using namespace hk;

extern "C" {

int nxe_set_idt_entry(int vector, const nxe_desc* gate, nxe_desc* old_gate) {
  if (vector < 0 || unsigned(vector) >= kIdtSize || !gate) return -EINVAL;
  if (old_gate) *old_gate = g_tables.idt[vector];
  g_tables.idt[vector] = *gate;
  g_tables.module_gate[vector] = true;
  ++g_tables_version;
  return 0;
}

// The vectors user code may raise itself (INT3, INTO, BOUND), as the host's own gates allow.
void nxe_set_idt_dpl(void) {
  for (unsigned v : {3u, 4u, 5u})
    if (g_tables.module_gate[v]) g_tables.idt[v].high |= 3u << 13;
  ++g_tables_version;
}

int nxe_set_gdt_entry(unsigned int selector, const nxe_desc* desc) {
  unsigned index = selector >> 3;
  Task* task = current_task();
  if (!desc || index >= kGdtSize) return -EINVAL;
  const bool vm_owned = task && task->vm_mark && index >= 1 && index < kGdtVmOwned;
  if (index < kGdtPerProcess && !vm_owned) return -EPERM;
  if (!task) return -ESRCH;
  task->gdt[index] = *desc;
  return 0;
}

int nxe_set_ldt_entry(unsigned int selector, const nxe_desc* desc) {
  unsigned index = selector >> 3;
  Task* task = current_task();
  if (!desc || index >= kLdtEntries) return -EINVAL;
  if (!task) return -ESRCH;
  if (!task->ldt) {
    task->ldt = static_cast<nxe_desc*>(physmem_alloc(kLdtOrder));
    if (!task->ldt) return -ENOMEM;
    std::memset(task->ldt, 0, kLdtEntries * sizeof(nxe_desc));
  }
  task->ldt[index] = *desc;
  return 0;
}

int nxe_set_private_ldt(void* pages, unsigned int count) {
  Task* task = current_task();
  if (!task) return -ESRCH;
  if ((pages == nullptr) != (count == 0)) return -EINVAL;
  task->private_ldt = pages;
  task->private_ldt_count = count;
  return 0;
}

}  // extern "C"
