// The guest's view of the memory image changed on request: the A20 wrap of
// the 64 KB above 1 MB, shared mappings of the emulator, the tracking of
// Windows display memory and device memory in place of image pages. Every
// mapping goes through the layer in place (flat view or page contexts).
#include <hk/kernel.h>

#include "core/module.h"
#include "devmem.h"
#include "guest_contexts.h"
#include "guest_map.h"
#include "guest_paging.h"
#include "modbit.h"

namespace {

constexpr u32 kHighMem = 0x100000;
constexpr u32 kWrapBytes = 0x10000;
constexpr u32 kProtBits = 0xfff;
constexpr u32 kPage = 4096;
constexpr u32 kLowDspTop = 0x3FFFFF;  // checks up to here ask the low window's tracking
constexpr int kDeviceProt = VXL_PROT_READ | VXL_PROT_WRITE | VXL_PROT_USER;

modbit_rec* record_of(u32 slot) { return reinterpret_cast<modbit_rec*>(uintptr_t(slot)); }

// The guest and image-view addresses of an address given as either.
void both_views(u32 address, u32* guest, u32* image) {
  if (address >= VXL_IMAGE_VIEW) {
    *guest = address - VXL_IMAGE_VIEW;
    *image = address;
  } else {
    *guest = address;
    *image = address + VXL_IMAGE_VIEW;
  }
}

bool map_view(u32 at, u32 length, int prot, int fd, u32 offset) {
  int err = 0;
  return _V_mmap(at, length, prot, VXL_MAP_SHARED_FIXED, fd, offset, &err) == long(at);
}

// The guest view goes (paging off) or the guest's mappings are dropped (on); then the image view.
bool unmap_views(vm86* p, u32 guest, u32 image, u32 length) {
  bool paging = p->vm86_mode & VM86MD_PAGING;
  bool ok = paging ? (_V_flush_win_tlb(p, 0), true) : _V_munmap(guest, length) == 0;
  return _V_munmap(image, length) == 0 && ok;
}

}  // namespace

void _V_vm86_gatea20(vm86* p, int on) {
  int error = 0;
  long at = _V_mmap(kHighMem, kWrapBytes, VXL_PROT_ALL, VXL_MAP_SHARED_FIXED, p->v_memimg.memfd, on ? kHighMem : 0,
                    &error);
  if (at == -1 && _V_vexaldebug) printk("<7>Vexal: _V_vm86_gatea20: mapping failed, errno %d\n", error);
}

int _V_map_wrap(vm86* p) {
  _V_vm86_gatea20(p, 0);
  return 0;
}

int _V_vxl_mmap(vm86*, u32 fd, u32 address_prot, u32 length, u32 offset) {
  int error = 0;
  long at = _V_mmap(address_prot & ~kProtBits, length, int(address_prot & kProtBits), VXL_MAP_SHARED_FIXED, int(fd),
                    offset, &error);
  if (_V_vexaldebug)
    printk("<7>Vexal: VXL_MMAP fd %d at %x, 0x%x bytes from 0x%x: %s\n", int(fd), address_prot & ~kProtBits, length,
           offset, at != -1 ? "mapped" : "failed");
  if (at != -1) return 0;
  return error ? _V_errno(error) : EFAULT;
}

int _V_vxl_munmap(vm86*, u32 address, u32 length) {
  int r = _V_munmap(address, length);
  if (_V_vexaldebug) printk("<7>Vexal: VXL_MUNMAP at %x, 0x%x bytes: %d\n", address, length, r);
  return _V_errno(r);
}

int _V_set_dsp_virtbase(vm86* p, u32 address) {
  if (address && (address % kPage || uint64_t(address) + VXL_DSP_BYTES > VXL_IMAGE_VIEW)) return EINVAL;
  // One tracking at a time: its slot and record are those of the last call.
  if (p->v_winmod) {
    _V_modbit_cancel_in(p, record_of(p->v_winmod), p->v_dspbase, VXL_DSP_BYTES);
    p->v_winmod = 0;
  }
  if (address && _V_modbit_track_in(p, MODBIT_WINMOD, address, VXL_DSP_BYTES) && _V_vexaldebug)
    printk("<7>Vexal: tracking writes to %x, 0x%x bytes\n", address, VXL_DSP_BYTES);
  p->v_dspbase = address;
  return 0;
}

u32 _V_chk_dirty(vm86* p, u32 address, u32 pages) {
  u32 slot = address <= kLowDspTop ? p->v_lowmod : p->v_winmod;
  u32 mask = 0;
  if (slot) _V_modbit_check_in(p, record_of(slot), address, pages * kPage, &mask, 1);
  return mask;
}

int _V_clr_dirty() { return 0; }
u32 _V_getvm86vaddr() { return VXL_IMAGE_VIEW; }
u32 _V_find_attach_addr() { return 0; }

int _V_attachmem(vm86* p, u32 address, u32 device, u32 pages, u32 kind) {
  u32 guest, image, length = pages * kPage;
  both_views(address, &guest, &image);
  // Registered first: no region is shown that the mmap entry cannot find.
  if (_V_vpg_add_devmem(p, guest, pages, device, kind)) return 2;
  if (!unmap_views(p, guest, image, length)) return 1;
  int sysfd = p->v_memimg.sysfd;
  if (!map_view(image, length, kDeviceProt, sysfd, guest)) return 2;
  if (!(p->vm86_mode & VM86MD_PAGING) && !map_view(guest, length, kDeviceProt, sysfd, guest)) return 2;
  return 0;
}

int _V_detachmem(vm86* p, u32 address, u32 pages) {
  u32 guest, image, length = pages * kPage;
  both_views(address, &guest, &image);
  bool unmapped = unmap_views(p, guest, image, length);
  _V_vpg_del_devmem(p, guest, pages);
  if (p->v_state > VS_RUNNING) return 0;
  int memfd = p->v_memimg.memfd;
  bool mapped = map_view(image, length, VXL_PROT_ALL, memfd, guest);
  if (!(p->vm86_mode & VM86MD_PAGING)) mapped = map_view(guest, length, VXL_PROT_ALL, memfd, guest) && mapped;
  return unmapped && mapped ? 0 : 2;
}
