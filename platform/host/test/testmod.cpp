// A small module of the tests: one character device "hktest" that exercises
// the kernel services from real processes.
#include <cctype>
#include <initializer_list>
#include <tuple>
#include <fcntl.h>
#include <cstring>

#include <hk/kernel.h>

#include "testmod_abi.h"

using namespace testmod;

// A stand-in for the real module's device switch, under the real module's
// names so that the host kernel's drivers find it: one session (slot 0) with
// a few port ranges and an interrupt controller that only counts its lines.
struct vm86;
struct vpistruct;
// dv_cmd is 0 for input, 1 for output and 2 when the session ends. dv_ioaddr depends on the form:
// with dv_devflags 1 it is the linear address of the guest's string buffer and dv_count its
// length, otherwise it is the address of the saved EAX.
struct devrequest {
  u32 dv_cmd, dv_ioaddr, dv_port, dv_size, dv_count, dv_devflags;
  vpistruct* dv_vpistr;
  vm86* dv_vm86p;
};
struct vpistruct {
  int (*v_vpivmfunc)(devrequest*, void*);
  int (*v_vpiexfunc)(vpistruct*, const u32*, int, u32*);
  void* v_vdev;
  u32 ppi_magic;
  void* ppi_func;
  void* ppi_data;
  u32 vpi_flags;
  vm86* owner;
};
struct devfunc {
  u32 df_loport, df_hiport;
  vpistruct* df_vpistr;
};
struct pic_callback;
constexpr unsigned kRanges = 4;
// The first used entries of ranges are live. used grows only in _vddi_add_vpi and goes back to 0
// in session_exit.
struct vm86 {
  devfunc ranges[kRanges];
  vpistruct devices[kRanges];
  unsigned used;
  vpistruct pic;
  int refs;
};
vm86 g_session;

vm86* _vddi_tid_to_vm86p(u32 slot) {
  if (slot != 0) return nullptr;
  ++g_session.refs;
  return &g_session;
}
void _vddi_release_vm86p(vm86* p) { --p->refs; }
bool _V_session_member(vm86*) { return true; }
// Nothing is reserved here: until _vddi_add_vpi raises used, a second call answers the same device
// slot. A caller therefore has to add its range before it asks for another slot.
vpistruct* _vddi_alloc_vpistr(vm86* p) { return p->used < kRanges ? &p->devices[p->used] : nullptr; }
// The range is copied, with the df_vpistr the caller put in it; device_at and session_exit later
// go by that pointer, so it must be set before the call.
devfunc* _vddi_add_vpi(vm86* p, const devfunc* range) {
  if (p->used >= kRanges) return nullptr;
  p->ranges[p->used] = *range;
  return &p->ranges[p->used++];
}
vpistruct* _vddi_connect_irq(int, vm86* p, const pic_callback*) { return &p->pic; }
int g_irq_level[16];
// The level is a running sum, so two raises need two lowers before the line reads 0 again. A line
// outside 0 to 15 changes nothing and answers 0.
int _V_nonmp_vmirq(vpistruct*, int irq, int lower) {
  if (irq < 0 || irq > 15) return 0;
  g_irq_level[irq] += lower ? -1 : 1;
  return 1;
}

namespace {

int g_major = -1;
Stats g_stats;
wait_queue_head g_queue;
char g_buffer[256];
// The unread bytes are g_buffer[0] up to g_buffered, always packed to the front: t_write appends
// behind them and t_read moves the rest down.
size_t g_buffered;
timer_list g_timers[kTimers];
uint32_t g_rearm[kTimers], g_delay[kTimers];
TimerLog g_log;
unsigned long g_page;  // what mmap maps
VmStats g_vm;
// Zero until vm_start fetches the handle; on_timer takes a non-zero value as the sign that a guest
// may be asleep in HLT.
unsigned long g_vm_event;
uint32_t g_vm_cs, g_vm_recovery;  // where the guest goes on after a failed return
wait_queue_head g_vm_queue;
// The gates that were in place before init_module put its own in. The handlers pass on to them
// what they don't deal with, and cleanup_module puts them back.
nxe_desc g_host_gp, g_host_np, g_host_ss, g_host_nm, g_host_mf;

// Two serial ports' descriptors for the host's serial lines: the line calls
// the event entry with the port's record.
int g_serial_records[2] = {0, 1};
vpistruct g_serial_ports[2];
SerialEvents g_serial_events;

// Once entries is full, further events are dropped and count stays at the array's size, but the
// driver still gets 1.
int serial_event(void* port, int event, unsigned char byte) {
  SerialEvents& e = g_serial_events;
  if (e.count < sizeof e.entries / sizeof e.entries[0])
    e.entries[e.count++] = {uint8_t(*static_cast<int*>(port)), uint8_t(event), byte, 0};
  return 1;
}

// Only codes 0 and 1 carry the port's descriptor; other codes pass 0 there. The descriptor is
// filled in before the driver is called, so the driver finds the event entry and the port's record
// in it from the start. The driver's answer travels back in c.result, while the ioctl's own result
// tells only of bad arguments or failed copies.
int serial_call(unsigned long arg) {
  SerialCall c;
  if (copy_from_user(&c, reinterpret_cast<const void*>(arg), sizeof c)) return -EFAULT;
  hk_ppi_fn fn = hk_ppi_function(c.handle);
  if (!fn || c.port > 1) return -EINVAL;
  vpistruct& v = g_serial_ports[c.port];
  // The slot's type is the packet device's; a serial line calls it as the 8250's.
  v.v_vpiexfunc = reinterpret_cast<decltype(v.v_vpiexfunc)>(reinterpret_cast<void (*)()>(serial_event));
  v.v_vdev = &g_serial_records[c.port];
  bool names_port = c.code == 0 || c.code == 1;
  c.result = fn(c.data, c.code, names_port ? reinterpret_cast<unsigned long>(&v) : 0, c.byte, 0);
  return copy_to_user(reinterpret_cast<void*>(arg), &c, sizeof c) ? -EFAULT : 0;
}

// Both ends of a range belong to it, and where ranges overlap the one added first wins.
vpistruct* device_at(u32 port) {
  for (unsigned i = 0; i < g_session.used; ++i)
    if (port >= g_session.ranges[i].df_loport && port <= g_session.ranges[i].df_hiport) return g_session.ranges[i].df_vpistr;
  return nullptr;
}

// The session ends: every device hears of it once, and the switch empties.
void session_exit() {
  for (unsigned i = 0; i < g_session.used; ++i) {
    devrequest r{2, 0, 0, 1, 0, 0, g_session.ranges[i].df_vpistr, &g_session};
    g_session.ranges[i].df_vpistr->v_vpivmfunc(&r, nullptr);
  }
  // Emptied only after the loop, so that device_at still finds the ports while the devices are
  // being told.
  g_session.used = 0;
}

// IN, OUT and REP INSB/OUTSB of the virtual-8086 guest on a registered port,
// as the real module's dispatcher hands them over; the instruction's length, 0 when not one.
uint32_t port_instruction(nxe_regs* regs, uint32_t at) {
  unsigned char op[2] = {};
  if (copy_from_user(op, reinterpret_cast<const void*>(uintptr_t(at)), 2)) return 0;
  bool rep = op[0] == 0xf3;
  unsigned char code = rep ? op[1] : op[0];
  uint32_t port = regs->edx & 0xffff;
  devrequest r{0, 0, port, 1, 1, 0, nullptr, &g_session};
  uint32_t length = 1;
  switch (code) {
    // The immediate forms carry their port in the byte after the opcode instead of DX, which makes
    // them two bytes long.
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: {
      unsigned char imm = 0;
      if (rep || copy_from_user(&imm, reinterpret_cast<const void*>(uintptr_t(at + 1)), 1)) return 0;
      r.dv_port = port = imm;
      length = 2;
      break;
    }
    case 0xec: case 0xed: case 0xee: case 0xef:
    case 0x6c: case 0x6e:
      break;
    default:
      return 0;
  }
  // REP and the string opcodes must come together: F3 6C is taken, but a plain 6C or an F3 EC is
  // left to the caller.
  if (rep != (code == 0x6c || code == 0x6e)) return 0;
  // Bit 1 of the opcode tells output from input and bit 0 a word from a byte: EC is a byte in, EF
  // a word out. The string forms keep the size of 1 set above.
  r.dv_cmd = (code & 0x2) ? 1 : 0;
  if (code != 0x6c && code != 0x6e) r.dv_size = (code & 1) ? 2 : 1;
  r.dv_vpistr = device_at(port);
  if (!r.dv_vpistr) return 0;
  if (rep) {
    bool in = code == 0x6c;
    r.dv_devflags = 1;
    r.dv_count = regs->ecx & 0xffff;
    // Real-mode addressing: INSB stores at ES:DI and OUTSB fetches from DS:SI, so ES 0x2000 with
    // DI 0x0010 gives 0x20010.
    r.dv_ioaddr = in ? (regs->v86_es & 0xffff) * 16 + (regs->edi & 0xffff) : (regs->v86_ds & 0xffff) * 16 + (regs->esi & 0xffff);
    // With CX 0 the device isn't called, yet the instruction still counts as done and is stepped
    // over.
    if (r.dv_count && !r.dv_vpistr->v_vpivmfunc(&r, regs)) return 0;
    uint32_t& index = in ? regs->edi : regs->esi;
    // Only the low 16 bits move, and they wrap within the segment: SI 0xFFFE with a count of 4
    // becomes 0x0002, while the upper half of ESI stays as it was.
    index = (index & 0xffff0000u) | ((index + r.dv_count) & 0xffff);
    regs->ecx &= 0xffff0000u;
    return 2;
  }
  // The device works straight on the saved EAX, so what an IN stores there is in the guest's
  // register when it resumes. The 32-bit field holds this address only because kernel pointers are
  // 32 bits wide.
  r.dv_ioaddr = uint32_t(reinterpret_cast<uintptr_t>(&regs->eax));
  return r.dv_vpistr->v_vpivmfunc(&r, regs) ? length : 0;
}

// The gate of the host's own protection-fault handler, as saved when ours went in.
void host_gp(nxe_regs* regs) {
  ++g_vm.host_gps;
  g_vm.host_gp_error = regs->error;
  // An IDT gate splits its handler's address: the upper half is in high, the lower half in low.
  // High 0xC0128E00 with low 0x00103456 gives 0xC0123456.
  reinterpret_cast<nxe_gate_fn>(uintptr_t((g_host_gp.high & 0xffff0000u) | (g_host_gp.low & 0xffffu)))(regs);
}

// The frame that leads back to user space lies at the very top of the process's kernel stack. It
// is a different frame from the one a trap taken in kernel mode hands to its handler.
nxe_regs* own_regbase() {
  unsigned long top = 0;
  nxe_getparm(NXE_PARM_KSTACK_TOP, &top);
  return reinterpret_cast<nxe_regs*>(top - sizeof(nxe_regs));
}

// A return to the guest faulted at the host's IRET (kernel mode): the guest's
// frame in regbase is the failure; the guest goes on at its recovery address.
bool guest_failure(nxe_regs* k) {
  // The order matters: the byte at EIP is read directly only once CS shows ring 0 and the VM flag
  // is clear, so EIP is a kernel address by then. 0xCF is the opcode of IRET.
  if ((k->cs & 3) != 0 || (k->eflags & 0x20000) || *reinterpret_cast<const unsigned char*>(uintptr_t(k->eip)) != 0xcf)
    return false;
  nxe_regs* r = own_regbase();
  g_vm.failures++;
  // The vector is read from the word just below the frame, so this relies on the entry code's
  // stack layout.
  g_vm.failure_trap = reinterpret_cast<uint32_t*>(k)[-1];
  g_vm.failure_error = k->error;
  g_vm.failure_cs = r->cs;
  // The VM flag, the interrupt flag and the bit that is always set: the frame becomes a
  // virtual-8086 one again, after bad_return had turned it into a ring-3 one.
  r->eflags = 0x20202;
  r->cs = r->ss = r->v86_ds = r->v86_es = g_vm_cs;
  r->eip = g_vm_recovery;
  nxe_process_trapret(r);
  return true;
}

void host_gate_of(const nxe_desc& g, nxe_regs* regs) {
  reinterpret_cast<nxe_gate_fn>(uintptr_t((g.high & 0xffff0000u) | (g.low & 0xffffu)))(regs);
}
void vm_np(nxe_regs* regs) {
  if (!guest_failure(regs)) host_gate_of(g_host_np, regs);
}
void vm_ss(nxe_regs* regs) {
  if (!guest_failure(regs)) host_gate_of(g_host_ss, regs);
}

// The coprocessor's traps: device not available goes on to the host (which
// gives the process its coprocessor); an error is read and cleared through
// the host's accessors, and the guest resumes at the waiting instruction,
// except an invalid operation, which goes on to the host's gate.
void vm_nm(nxe_regs* regs) {
  ++g_vm.nm_traps;
  host_gate_of(g_host_nm, regs);
}
void vm_mf(nxe_regs* regs) {
  ++g_vm.mf_traps;
  g_vm.fpu_status = hk_fnstsw();
  // Bit 0 of the status word is the invalid-operation flag. It is tested before anything is
  // cleared, so the host's gate still finds the error pending.
  if (g_vm.fpu_status & 1) {
    host_gate_of(g_host_mf, regs);
    return;
  }
  hk_fnclex();
  g_vm.fpu_status_cleared = hk_fnstsw();
  nxe_process_trapret(regs);
}

// OUT DX,AL to kBadReturnPort: the guest's frame is made to return to ring 3
// with a CS (AL 0) or an SS (AL 1) that is not present.
void bad_return(nxe_regs* regs) {
  // Access bytes 0x7A and 0x72 describe ring-3 code and data with the present bit clear. Loading
  // such a CS at IRET raises vector 11 and such an SS vector 12, so vm_np or vm_ss gets the fault
  // and guest_failure sends the guest on.
  const nxe_desc absent_code = {0x0000ffffu, 0x00cf7a00u}, absent_data = {0x0000ffffu, 0x00cf7200u};
  nxe_set_gdt_entry(kAbsentCode, &absent_code);
  nxe_set_gdt_entry(kAbsentData, &absent_data);
  // Both recovery values must be saved before the frame's CS is overwritten below; guest_failure
  // has no other way to find the guest's segment.
  g_vm_cs = regs->cs & 0xffff;
  g_vm_recovery = (regs->eax & 0xff) ? kRecoverySs : kRecoveryCs;
  regs->eflags = 0x202;
  regs->cs = (regs->eax & 0xff) ? 0x23 : kAbsentCode | 3;
  regs->ss = (regs->eax & 0xff) ? kAbsentData | 3 : 0x2b;
  regs->esp = 0x1000;
  nxe_process_trapret(regs);
}

// Protection faults of the virtual-8086 guest: CLI, OUT DX,AL and HLT are played here.
void vm_gp(nxe_regs* regs) {
  // This test comes first because a fault at the host's IRET brings a kernel frame, whose CS and
  // EIP would give a meaningless guest address below.
  if (guest_failure(regs)) return;
  unsigned char op = 0;
  uint32_t at = (regs->cs & 0xffff) * 16 + (regs->eip & 0xffff);
  if (!(regs->eflags & 0x20000) || copy_from_user(&op, reinterpret_cast<const void*>(uintptr_t(at)), 1)) {
    host_gp(regs);
    return;
  }
  // Registered devices get the first look, so an OUT DX,AL reaches the switch below only when no
  // device handled it.
  if (uint32_t length = port_instruction(regs, at)) {
    regs->eip = (regs->eip + length) & 0xffff;
    nxe_process_trapret(regs);
    return;
  }
  switch (op) {
    case 0xfa:
      ++g_vm.cli;
      break;
    case 0xee:
      if ((regs->edx & 0xffff) == kBadReturnPort) {
        bad_return(regs);
        return;
      }
      ++g_vm.outs;
      g_vm.last_port = regs->edx & 0xffff;
      g_vm.last_value = regs->eax & 0xff;
      {
        // The byte is read through the native half's mapping of the image, not the guest's own. A
        // failed copy stores kNoImageByte, which no real byte can equal.
        unsigned char seen = 0;
        const void* view = reinterpret_cast<const void*>(uintptr_t(kImageView + regs->ebx));
        g_vm.image_byte = copy_from_user(&seen, view, 1) ? kNoImageByte : seen;
      }
      break;
    case 0xf4: {
      ++g_vm.halts;
      // The count is taken before sleeping and compared after each wake-up, so only a timer that
      // fired since the HLT ends it. A signal ends it too, and the guest then goes on behind the
      // HLT.
      uint32_t woken = g_vm.wakes;
      while (g_vm.wakes == woken && !signal_pending(current)) interruptible_sleep_on(&g_vm_queue);
      break;
    }
    default:
      host_gp(regs);
      return;
  }
  // CLI, OUT DX,AL and HLT are one byte each, and IP wraps at 64 KB.
  regs->eip = (regs->eip + 1) & 0xffff;
  nxe_process_trapret(regs);
}

// Kernel objects the ring-1 image reads: a kmalloc'd word through LDT
// selector 0x8d and the process LDT itself through its alias 0x75 (both ring 1).
uint32_t* g_kword;
// The word is allocated on the first call and reused by later ones, which only write the value and
// the two LDT entries again; cleanup_module frees it.
int publish_objects() {
  if (!g_kword) g_kword = static_cast<uint32_t*>(kmalloc(sizeof *g_kword, GFP_KERNEL));
  if (!g_kword) return -ENOMEM;
  *g_kword = kKernelWord;
  // Builds a ring-1 writable data descriptor with a byte-granular limit, spreading the base over
  // three places. Base 0xC0123456 with limit 0xFFFF gives low 0x3456FFFF and high 0xC040B212.
  auto data = [](unsigned long base, uint32_t limit) {
    return nxe_desc{uint32_t(base << 16) | (limit & 0xffff),
                    uint32_t(base & 0xff000000u) | ((base >> 16) & 0xff) | 0x0040b200u | (limit & 0xf0000u)};
  };
  unsigned long word = nxe_kernel_linear(g_kword), ldt = 0;
  if (!word) return -EFAULT;
  nxe_desc d = data(word, 3);
  if (int bad = nxe_set_ldt_entry(kWordSel, &d)) return bad;
  if (nxe_getparm(NXE_PARM_LDT_BASE, &ldt) != 0 || !ldt) return -ENXIO;
  // 64 KB is the largest an LDT can be, 8192 entries of 8 bytes.
  d = data(ldt, 0xffff);
  return nxe_set_ldt_entry(kLdtAliasSel, &d);
}

// The jump to the new code is made by rewriting the frame this very ioctl returns through. The
// frame is changed last, after each step that can fail, so an error still returns to the caller as
// usual.
int ring1_start(unsigned long arg) {
  Ring1Start r;
  if (copy_from_user(&r, reinterpret_cast<const void*>(arg), sizeof r)) return -EFAULT;
  int error = 0;
  const bool ring3 = r.ring == 3;
  const int ring3_pages = ring3 ? 0x8 : 0;
  if (r.image_fd >= 0 &&
      mmap_k(r.address, r.length, 0x5 | ring3_pages, 0x11, r.image_fd, r.offset, &error) != long(r.address))
    return -error;
  constexpr unsigned long kStackTop = 0xbf000000, kStackBytes = 0x10000;
  if (mmap_k(kStackTop - kStackBytes, kStackBytes, 0x3 | ring3_pages, 0x11, -1, 0, &error) !=
      long(kStackTop - kStackBytes))
    return -error;
  // Ring 1's entries would take the place of the process's flat ring-3 code.
  const nxe_desc code = {0x0000ffffu, 0x00cfba00u}, data = {0x0000ffffu, 0x00cfb200u};
  // The low two bits of a selector are its privilege level, not part of the entry's place: 0x1009
  // is entry 0x1008 asked for at ring 1.
  int bad = ring3 ? 0 : nxe_set_gdt_entry(kRing1Cs & ~3u, &code);
  if (bad || (!ring3 && (bad = nxe_set_gdt_entry(kRing1Ss & ~3u, &data)))) return bad;
  nxe_mark_vm86();
  const nxe_desc flat_data3 = {0x0000ffffu, 0x00cff200u};
  if (ring3 && r.gdt_data && (bad = nxe_set_gdt_entry(r.gdt_data & ~3u, &flat_data3))) return bad;
  unsigned long top = 0;
  nxe_getparm(NXE_PARM_KSTACK_TOP, &top);
  nxe_regs* regs = reinterpret_cast<nxe_regs*>(top - sizeof(nxe_regs));
  regs->eflags = 0x202;
  regs->cs = ring3 ? kRing3Cs : kRing1Cs;
  regs->ss = regs->ds = regs->es = ring3 ? kRing3Ss : kRing1Ss;
  regs->eip = r.entry;
  regs->esp = kStackTop;
  regs->esi = uint32_t(r.esi);
  regs->edi = uint32_t(r.edi);
  regs->ebp = uint32_t(r.ebp);
  return 0;
}

// As in ring1_start, the guest starts when the ioctl returns through the rewritten frame. The
// image is mapped at address 0, so here 0 from mmap_k is success and anything else a failure.
int vm_start(unsigned long arg) {
  VmStart v;
  if (copy_from_user(&v, reinterpret_cast<const void*>(arg), sizeof v)) return -EFAULT;
  int error = 0;
  if (mmap_k(0, v.length, 0xf, 0x11, v.fd, 0, &error) != 0) return -error;
  nxe_getparm(NXE_PARM_EVENT, &g_vm_event);
  nxe_mark_vm86();
  unsigned long top = 0;
  nxe_getparm(NXE_PARM_KSTACK_TOP, &top);
  nxe_regs* regs = reinterpret_cast<nxe_regs*>(top - sizeof(nxe_regs));
  // The I/O privilege level sits in bits 12 and 13 of EFLAGS: iopl 3 gives 0x23202. Higher bits of
  // iopl are masked off so they can't reach other flags.
  regs->eflags = 0x20202 | (v.iopl & 3) << 12;
  regs->cs = v.cs;
  regs->eip = v.ip;
  regs->ss = v.ss;
  regs->esp = v.sp;
  regs->v86_ds = regs->v86_es = v.cs;
  regs->v86_fs = regs->v86_gs = 0;
  return 0;
}

// Log entries stop at 32 but timers go on firing. wakes is raised before the wake-up because the
// HLT loop in vm_gp sleeps again if it finds the count unchanged. A timer armed with rearms 2
// fires three times.
void on_timer(unsigned long id) {
  if (g_log.count < 32) g_log.entries[g_log.count++] = {uint32_t(id), uint32_t(jiffies)};
  if (g_vm_event) {
    ++g_vm.wakes;
    nxe_post_event(g_vm_event);
    wake_up_interruptible(&g_vm_queue);
  }
  if (g_rearm[id] > 0) {
    --g_rearm[id];
    g_timers[id].expires = jiffies + g_delay[id];
    add_timer(&g_timers[id]);
  }
}

void on_ret_user(unsigned long) { ++g_stats.ret_user_hooks; }

void on_fork(unsigned long session) {
  ++g_stats.fork_hooks;
  g_stats.fork_session = uint32_t(session);
  g_stats.fork_pid = current ? current->pid : -1;
}

void on_pressure(unsigned long priority) {
  ++g_stats.pressure_hooks;
  g_stats.pressure_priority = uint32_t(priority);
}

// A machine's devices end with the machine; other bound processes only count.
void on_exit(unsigned long session) {
  if (nxe_check_vm86()) session_exit();
  ++g_stats.exit_hooks;
  g_stats.exit_session = uint32_t(session);
}

template <typename T>
int copy_out(unsigned long arg, const T& value) {
  return copy_to_user(reinterpret_cast<void*>(arg), &value, sizeof value) ? -EFAULT : 0;
}

int t_open(inode* node, file*) {
  if (MINOR(node->i_rdev) == kRefusedMinor) return -ENODEV;
  ++g_stats.opens;
  return 0;
}

int t_release(inode* node, file*) {
  ++g_stats.releases;
  g_stats.last_release_pid = current ? current->pid : -1;
  printk("<6>hktest: release minor %u\n", MINOR(node->i_rdev));
  return 0;
}

int t_ioctl(inode*, file*, unsigned int request, unsigned long arg) {
  switch (request) {
    case kWhoAmI:
      return current->pid;
    case kStats:
      return copy_out(arg, g_stats);
    case kEcho: {
      Echo e;
      if (copy_from_user(&e, reinterpret_cast<const void*>(arg), sizeof e)) return -EFAULT;
      e.out = e.in * 2 + 1;
      for (char& c : e.text) c = char(std::toupper(static_cast<unsigned char>(c)));
      return copy_out(arg, e);
    }
    case kWait: {
      uint32_t seen = g_stats.pokes;
      ++g_stats.waiters;
      while (g_stats.pokes == seen && !signal_pending(current)) interruptible_sleep_on(&g_queue);
      --g_stats.waiters;
      // A poke wins over a signal: -ERESTARTSYS is answered only when the count hasn't moved.
      return g_stats.pokes == seen ? -ERESTARTSYS : 0;
    }
    case kPoke:
      ++g_stats.pokes;
      wake_up_interruptible(&g_queue);
      return 0;
    case kTimerArm: {
      TimerArm a;
      if (copy_from_user(&a, reinterpret_cast<const void*>(arg), sizeof a)) return -EFAULT;
      if (a.id >= kTimers) return -EINVAL;
      // on_timer reads both values when it fires, so they are set before add_timer.
      g_rearm[a.id] = a.rearms;
      g_delay[a.id] = a.delay;
      init_timer(&g_timers[a.id]);
      g_timers[a.id].expires = jiffies + a.delay;
      g_timers[a.id].data = a.id;
      g_timers[a.id].function = on_timer;
      add_timer(&g_timers[a.id]);
      return 0;
    }
    case kTimerCancel:
      return arg < kTimers ? del_timer(&g_timers[arg]) : -EINVAL;
    case kTimerLog:
      return copy_out(arg, g_log);
    case kPostEvent: {
      unsigned long handle = 0;
      nxe_getparm(NXE_PARM_EVENT, &handle);
      nxe_post_event(handle);
      return 0;
    }
    case kPriv:
      return suser() ? 0 : -EPERM;
    case kKmalloc: {
      void* p = kmalloc(arg, GFP_KERNEL);
      if (!p) return -ENOMEM;
      kfree(p);
      return 0;
    }
    case kSession:
      if (arg) nxe_set_vm86p(reinterpret_cast<void*>(arg));
      return int(reinterpret_cast<unsigned long>(nxe_get_vm86p()));
    case kMarkVm:
      nxe_mark_vm86();
      return 0;
    case kMapK:
    case kTruncK: {
      MapK m;
      if (copy_from_user(&m, reinterpret_cast<const void*>(arg), sizeof m)) return -EFAULT;
      if (request == kTruncK) return ftruncate_k(m.fd, m.length);
      int error = 0;
      long at = mmap_k(m.address, m.length, 3, 0x11, m.fd, 0, &error);
      return at == long(m.address) ? 0 : -error;
    }
    case kSendSig:
      return send_sig(int(arg), current, 0);
    case kSetGdt: {
      const nxe_desc flat_data = {0x0000ffffu, 0x00cff200u};
      return nxe_set_gdt_entry(unsigned(arg), &flat_data);
    }
    case kTssStack: {
      nxe_tss* tss = nxe_alloc_priv_tss();
      unsigned long top = 0;
      nxe_getparm(NXE_PARM_KSTACK_TOP, &top);
      // Answers 1 only if a TSS was had, its ring-0 stack is 8 bytes below the top, and a second
      // request gives the same TSS instead of a new one.
      return tss && tss->esp0 == top - 8 && nxe_alloc_priv_tss() == tss;
    }
    case kPagePut:
      *reinterpret_cast<volatile uint32_t*>(g_page) = uint32_t(arg);
      return 0;
    case kPageGet:
      return int(*reinterpret_cast<volatile uint32_t*>(g_page));
    case kVmStart:
      return vm_start(arg);
    case kVmStats:
      return copy_out(arg, g_vm);
    case kRing1Start:
      return ring1_start(arg);
    case kPublish:
      return publish_objects();
    case kSerialCall:
      return serial_call(arg);
    case kSerialEvents:
      return copy_out(arg, g_serial_events);
    case kPpiCall: {
      hk_ppi_fn fn = hk_ppi_function(u32(arg));
      return fn ? fn(0, 9, 0, 0, 0) : -EINVAL;
    }
    case kPortIn: {
      unsigned short port = (unsigned short)(arg & 0xffff);
      unsigned size = unsigned(arg >> 16);
      return size == 4 ? int(inl(port)) : size == 2 ? inw(port) : inb(port);
    }
    case kPortOut:
      outb((unsigned char)(arg >> 16), (unsigned short)(arg & 0xffff));
      return 0;
    case kPage: {
      unsigned long page = get_free_page(GFP_KERNEL);
      if (!page) return -ENOMEM;
      free_page(page);
      return 0;
    }
    case kIrqLevel:
      return arg < 16 ? g_irq_level[arg] : -EINVAL;
    case kServerNotice: {
      // For example arg 0x3F841 is byte 0x41 for port 0x3F8. No device at the port, or one without
      // this entry, gives -ENXIO.
      vpistruct* v = device_at(u32(arg >> 8));
      u32 byte = u32(arg & 0xff), scratch = 0;
      return v && v->v_vpiexfunc ? v->v_vpiexfunc(v, &byte, 4, &scratch) : -ENXIO;
    }
    case kPageRef: {
      PageRef p;
      if (copy_from_user(&p, reinterpret_cast<const void*>(arg), sizeof p)) return -EFAULT;
      p.first = uint32_t(nxe_add_page_ref(p.address));
      p.second = uint32_t(nxe_add_page_ref(p.address));
      nxe_remove_page_ref(p.address, p.first, nullptr, 0);
      nxe_remove_page_ref(p.address, p.second, nullptr, 0);
      // Read after both references are given back, so the entry shows what remains. Each directory
      // entry covers 4 MB: address 0x08048000 uses entry 32.
      const uint32_t* dir = static_cast<const uint32_t*>(nxe_get_pagedir());
      p.dir_entry = dir ? dir[p.address >> 22] : 0;
      p.write_fault = nxe_upageflt(p.address, 6);
      return copy_out(arg, p);
    }
    default:
      return -EINVAL;
  }
}

long t_write(file*, const char* buf, size_t count, loff_t*) {
  // A write is taken whole or refused whole. The subtraction can't wrap, as this test keeps
  // g_buffered at or below the buffer's size.
  if (count > sizeof g_buffer - g_buffered) return -ENOSPC;
  if (copy_from_user(g_buffer + g_buffered, buf, count)) return -EFAULT;
  g_buffered += count;
  wake_up_interruptible(&g_queue);
  return long(count);
}

long t_read(file* f, char* buf, size_t count, loff_t*) {
  // An empty buffer never makes a reader sleep: it gets 0, or -EAGAIN with O_NONBLOCK.
  if (g_buffered == 0) return (f->f_flags & O_NONBLOCK) ? -EAGAIN : 0;
  size_t n = count < g_buffered ? count : g_buffered;
  if (copy_to_user(buf, g_buffer, n)) return -EFAULT;
  // The bytes are dropped only after the copy to the user succeeded; source and target may
  // overlap, hence memmove.
  std::memmove(g_buffer, g_buffer + n, g_buffered - n);
  g_buffered -= n;
  return long(n);
}

unsigned int t_poll(file* f, poll_table* table) {
  poll_wait(f, &g_queue, table);
  return POLLOUT | POLLWRNORM | (g_buffered ? POLLIN | POLLRDNORM : 0);
}

int t_mmap(file*, vm_area_struct* vma) {
  // Exactly the one page g_page can be mapped, so kPagePut and kPageGet see the same memory as the
  // process.
  if (vma->vm_offset != 0 || vma->vm_end - vma->vm_start != PAGE_SIZE) return -EINVAL;
  long phys = nxe_virt_to_phys(g_page);
  if (phys < 0) return -ENOTDIR;
  return remap_page_range(vma->vm_start, unsigned(phys), PAGE_SIZE, vma->vm_page_prot) ? -EAGAIN : 0;
}

const file_operations g_fops = {nullptr, t_read, t_write, t_poll, t_ioctl, t_mmap, t_open, t_release};

}  // namespace

// The load sequence of a real module: register, then check the interface.
int init_module(void) {
  g_major = register_chrdev(0, "hktest", &g_fops);
  if (g_major < 0) {
    printk("<3>hktest - cannot register device\n");
    return -EIO;
  }
  unsigned long probe = NXE_PROBE_MAGIC, wait = 0, wakeup = 0, pollwake = 0;
  nxe_getparm(NXE_PARM_PROBE, &probe);
  nxe_getparm(NXE_PARM_WAIT_FN, &wait);
  nxe_getparm(NXE_PARM_WAKEUP_FN, &wakeup);
  nxe_getparm(NXE_PARM_POLLWAKE_FN, &pollwake);
  // The three function addresses are required only when the query turned the probe value into 0;
  // otherwise they are not looked at.
  if (probe == 0 && (!wait || !wakeup || !pollwake)) {
    printk("<3>hktest: invalid interface\n");
    unregister_chrdev(unsigned(g_major), "hktest");
    return -EINVAL;
  }
  g_page = get_free_page(GFP_KERNEL);
  nxe_install_hook(NXE_HOOK_RET_USER, on_ret_user);
  nxe_install_hook(NXE_HOOK_EXIT, on_exit);
  nxe_install_hook(NXE_HOOK_FORK, on_fork);

  nxe_install_hook(NXE_HOOK_MEM_PRESSURE, on_pressure);

// A machine's devices end with the machine; other bound processes only count.
  uint32_t gp = uint32_t(reinterpret_cast<uintptr_t>(&vm_gp));
  // The selector 0x10 and the handler's lower half go into low, its upper half and 0x8E00, a
  // present ring-0 interrupt gate, into high. host_gate_of takes the address apart the same way.
  const nxe_desc gate = {0x00100000u | (gp & 0xffffu), (gp & 0xffff0000u) | 0x8e00u};
  nxe_set_idt_entry(13, &gate, &g_host_gp);
  for (auto [vector, fn, old] : {std::tuple{11, &vm_np, &g_host_np}, std::tuple{12, &vm_ss, &g_host_ss},
                                 std::tuple{7, &vm_nm, &g_host_nm}, std::tuple{16, &vm_mf, &g_host_mf}}) {
    uint32_t at = uint32_t(reinterpret_cast<uintptr_t>(fn));
    const nxe_desc g = {0x00100000u | (at & 0xffffu), (at & 0xffff0000u) | 0x8e00u};
    nxe_set_idt_entry(vector, &g, old);
  }
  return 0;
}

void cleanup_module(void) {
  unregister_chrdev(unsigned(g_major), "hktest");
  nxe_remove_hook(NXE_HOOK_RET_USER);
  nxe_remove_hook(NXE_HOOK_EXIT);
  nxe_remove_hook(NXE_HOOK_FORK);
  nxe_remove_hook(NXE_HOOK_MEM_PRESSURE);
  // The saved gates go back and the timers are deleted because both would otherwise still lead
  // into this module's code after it is unloaded.
  nxe_set_idt_entry(13, &g_host_gp, nullptr);
  nxe_set_idt_entry(11, &g_host_np, nullptr);
  nxe_set_idt_entry(12, &g_host_ss, nullptr);
  nxe_set_idt_entry(7, &g_host_nm, nullptr);
  nxe_set_idt_entry(16, &g_host_mf, nullptr);
  for (timer_list& t : g_timers) del_timer(&t);
  free_page(g_page);
  kfree(g_kword);
}
