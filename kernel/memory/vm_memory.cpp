// The flat view of guest memory: the range below the image view shows the
// memory image from its start, for the size of DOS memory.
#include <hk/kernel.h>

#include "guest_map.h"
#include "vm_memory.h"

namespace {

constexpr int kProtAll = 0xf;  // read, write, execute, ring 3

}  // namespace

int _V_vpg_init_vmem_contexts(vm86* p) {
  const vm86_memimg& m = p->v_memimg;
  if (m.memfd < 0 || !m.dos_size) return 0;  // no image registered: the process keeps its own mappings
  int error = -munmap_k(0, VXL_IMAGE_VIEW);
  if (!error) mmap_k(0, m.dos_size, kProtAll, VXL_MAP_SHARED_FIXED, m.memfd, 0, &error);
  if (error) printk("Vexal: _V_vpg_restore_linear_map failure:  errno = %d", error);
  return error;
}
