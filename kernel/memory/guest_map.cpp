// Mappings of the guest's view: the A20 wrap of the 64 KB above 1 MB and the
// shared mappings the emulator asks for. Guest paging is never on in this
// module, so the flat view is the one guest context and maps straight into
// the process.
#include <hk/kernel.h>
#include <hk/nxe.h>

#include "core/module.h"
#include "guest_map.h"

namespace {

constexpr u32 kHighMem = 0x100000;
constexpr u32 kWrapBytes = 0x10000;
constexpr int kProtAll = 0xf;  // read, write, execute, user
constexpr u32 kProtBits = 0xfff;

}  // namespace

void _V_vm86_gatea20(vm86* p, int on) {
  int error = 0;
  long at = mmap_k(kHighMem, kWrapBytes, kProtAll, VXL_MAP_SHARED_FIXED, p->v_memimg.memfd, on ? kHighMem : 0, &error);
  if (at == -1 && _V_vexaldebug) printk("<7>Vexal: _V_vm86_gatea20: mapping failed, errno %d\n", error);
}

int _V_map_wrap(vm86* p) {
  _V_vm86_gatea20(p, 0);
  return 0;
}

int _V_vxl_mmap(vm86*, u32 fd, u32 address_prot, u32 length, u32 offset) {
  int error = 0;
  long at = mmap_k(address_prot & ~kProtBits, length, int(address_prot & kProtBits), VXL_MAP_SHARED_FIXED, int(fd),
                   offset, &error);
  return at == -1 ? error : 0;
}

int _V_vxl_munmap(vm86*, u32 address, u32 length) { return -munmap_k(address, length); }
