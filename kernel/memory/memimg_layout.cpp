// MAP_MEMIMG: the session keeps where each area of the memory image lies.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/module.h"
#include "memimg_layout.h"

// Takes the monitor's memory-image record out of user memory and keeps its file numbers, sizes and
// offsets in the session.
void _V_keep_memimg(vm86* p, const memimg& m) {
  vm86_memimg& l = p->v_memimg;
  l.sysfd = s32(m.sysfd);
  l.memfd = s32(m.fd);
  l.dos_size = m.dos_size;
  l.ems_size = m.ems_size;
  l.ems_off = m.ems_off;
  l.emsgap_size = m.ems_tail_size;
  l.emsgap_off = m.ems_tail_off;
  l.video_size = m.vsave_size;
  l.video_off = m.vsave_off;
  l.font_size = m.font_size;
  l.font_off = m.font_off;
  l.spare_size = m.spare_size;
  l.spare_off = m.spare_off;
}

int _V_map_memimg(vm86* p, u32 address, s32* result) {
  memimg m;
  // The copy lands in a local record first, so an address that cannot be read leaves the session's
  // earlier layout as it was.
  if (copy_from_user(&m, reinterpret_cast<const void*>(uintptr_t(address)), sizeof m)) return EFAULT;
  _V_keep_memimg(p, m);
  if (_V_vexaldebug)
    printk("<7>Vexal: MAP_MEMIMG: image fd %d, node fd %d, DOS memory 0x%x, spare page at 0x%x\n", p->v_memimg.memfd,
           p->v_memimg.sysfd, p->v_memimg.dos_size, p->v_memimg.spare_off);
  *result = 0;
  return 0;
}
