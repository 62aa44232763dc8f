// Device entry points, dispatched by minor number.
#include <hk/kernel.h>

#include "commands.h"
#include "core/session_table.h"
#include "device.h"
#include "devices/cmos.h"
#include "devices/com_node.h"
#include "devices/ems_board.h"
#include "devices/node_requests.h"
#include "devices/pit.h"
#include "memory/devmem.h"

// Routes open, close, ioctl and mmap of one character device by minor number. The low minors and
// the EMS range are virtual devices with their own request handlers, while the generic node and
// the session nodes carry vm86 commands to _V_vm86. Helpers for open and ioctl answer positive
// errors, which the entry points negate for the kernel; the mmap path uses negative ones
// throughout. mmap ignores the minor and works from the caller's session.
const file_operations vexal_fops = {
    nullptr, nullptr, nullptr, nullptr, vxlioctl, vxlmmap, vxlopen, vxlclose,
};

namespace {

// Minors 8 to 63 are unassigned. Session nodes start at 128, so minor 130 is slot 2.
enum : unsigned {
  MINOR_COM_FIRST = 0,
  MINOR_COM_LAST = 3,
  MINOR_CMOS = 4,
  MINOR_GIC = 5,
  MINOR_CLOCK = 6,
  MINOR_GENERIC = 7,
  MINOR_EMS_FIRST = 64,
  MINOR_EMS_LAST = 127,
  MINOR_SESSION_FIRST = 128,
};

bool is_system_node(unsigned minor) { return minor == MINOR_GENERIC || minor >= MINOR_SESSION_FIRST; }

// A request on a virtual device node, by the node's name.
void log_device_request(unsigned minor, unsigned request, int err) {
  // The last branch takes whatever is left as EMS, which holds because device_open refuses the
  // other minors.
  if (minor == MINOR_CMOS)
    _V_log_node_request("vcmos", -1, request, err);
  else if (minor == MINOR_CLOCK)
    _V_log_node_request("vclk", -1, request, err);
  else if (minor <= MINOR_COM_LAST)
    _V_log_node_request("vcom", int(minor - MINOR_COM_FIRST + 1), request, err);
  else
    _V_log_node_request("ems", int(minor - MINOR_EMS_FIRST), request, err);
}

// Opens of the virtual device nodes.
int device_open(unsigned minor) {
  if (minor <= MINOR_COM_LAST) return _V_v8250open(minor - MINOR_COM_FIRST);
  if (minor == MINOR_CMOS || minor == MINOR_CLOCK) return 0;
  if (minor == MINOR_GIC) return ENODEV;
  if (minor == MINOR_GENERIC) {
    // A virtual machine process stays bound to its machine: its exit ends it.
    if (!nxe_check_vm86()) _V_bind_session(nullptr);
    return 0;
  }
  // Minors 0 to 7 are all answered above, so this catches just the gap from 8 to 63.
  if (minor < MINOR_EMS_FIRST) return ENOENT;
  if (minor <= MINOR_EMS_LAST) return 0;
  return _V_task_open(minor - MINOR_SESSION_FIRST);
}

// Ioctls of the virtual device nodes.
int _V_ioctl(unsigned minor, unsigned request, unsigned long argument, s32* value) {
  if (minor <= MINOR_COM_LAST) return _V_v8250ioctl(minor - MINOR_COM_FIRST, request, argument, value);
  if (minor == MINOR_CMOS) return _V_vcmosioctl(request, argument, value);
  if (minor == MINOR_CLOCK) return _V_vclkioctl(request, argument, value);
  if (minor >= MINOR_EMS_FIRST && minor <= MINOR_EMS_LAST)
    return _V_vemsioctl(minor - MINOR_EMS_FIRST, request, argument, value);
  return EINVAL;
}

// Maps the region's pages from `from` on: kernel memory page by page, physical memory at once.
int remap_region(const vxl_devmem& r, unsigned long from, unsigned long source, unsigned long length,
                 unsigned prot) {
  if (r.kind == DEVMEM_PHYSICAL) return remap_page_range(from, source, length, prot) ? -EAGAIN : 0;
  if (r.kind != DEVMEM_KERNEL_VIRTUAL) return -EXDEV;
  // Adjacent kernel virtual pages need not be adjacent in physical memory, so each is translated
  // on its own. Steps are whole pages; vxlmmap rounds the length up beforehand.
  for (unsigned long done = 0; done < length; done += PAGE_SIZE) {
    long phys = nxe_virt_to_phys(source + done);
    if (phys == -1) return -ENOTDIR;
    if (remap_page_range(from + done, (unsigned long)phys, PAGE_SIZE, prot)) return -EAGAIN;
  }
  return 0;
}

}  // namespace

int vxlopen(inode* node, file*) { return -device_open(MINOR(node->i_rdev)); }

int vxlclose(inode* node, file*) {
  unsigned minor = MINOR(node->i_rdev);
  if (minor >= MINOR_SESSION_FIRST) _V_task_close(minor - MINOR_SESSION_FIRST);
  return 0;
}

int vxlioctl(inode* node, file*, unsigned int request, unsigned long argument) {
  unsigned minor = MINOR(node->i_rdev);
  s32 value = 0;
  int err;
  if (is_system_node(minor)) {
    // System nodes know request 0 alone, with the argument as the user address of the command
    // block.
    if (request != 0 || argument == 0) return -EINVAL;
    err = _V_vm86(u32(argument), &value, minor >= MINOR_SESSION_FIRST ? int(minor - MINOR_SESSION_FIRST) : -1);
  } else {
    err = _V_ioctl(minor, request, argument, &value);
    log_device_request(minor, request, err);
  }
  // Success returns the value itself, so a negative one would look like an error to the caller;
  // hence the warning below.
  if (err) return -err;
  if (value < 0)
    printk("<4>vxlioctl: Warning, negative success value return!\n minor=%d cmd=%d val_ret=%d\n", minor, request,
           value);
  return value;
}

int vxlmmap(file*, vm_area_struct* vma) {
  unsigned long offset = vma->vm_offset;
  if (offset % PAGE_SIZE) return -EINVAL;
  vm86* p = _V_caller_session();
  // The mmap offset is a guest address, used to find the device region in the caller's session.
  const vxl_devmem* r = p ? _V_vpg_find_devmem(p, u32(offset)) : nullptr;
  if (!r) return -ENXIO;
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192.
  unsigned long length = (vma->vm_end - vma->vm_start + PAGE_SIZE - 1) & PAGE_MASK;
  // Nothing beyond the region's end: it would be kernel or physical memory past the device's.
  if (length > r->length || offset - r->guest > r->length - length) return -EINVAL;
  return remap_region(*r, vma->vm_start, r->base + (offset - r->guest), length, vma->vm_page_prot);
}
