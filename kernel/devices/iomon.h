// The device switch of a session and the dispatch of port accesses to the
// virtual device models.
#pragma once

#include <hk/types.h>

#include "core/session.h"

struct devrequest;

enum : int {
  VPI_FAIL = 0,
  VPI_SUCCESS = 1,
  VPI_RESTART = 2,  // a guest page was not present; dv_count says how many were done
};

// Port handler; the exit notice comes without registers.
typedef int (*vpi_fn)(devrequest* req, void* regs);

struct vpistruct {
  vpi_fn v_vpivmfunc;
  void* v_vpiexfunc;  // the device's entry for data from outside the guest
  void* v_vdev;       // the device's state
  u32 ppi_magic;
  void* ppi_func;
  void* ppi_data;
  u32 vpi_flags;
  vm86* owner;
};
static_assert(sizeof(vpistruct) == 32, "device descriptor");

enum : u32 {
  PPI_MAGIC = 0xfefeefef,
  VPIF_BLOCKS = 0x10000000,  // the handler takes whole blocks
};

struct devfunc {
  u32 df_loport, df_hiport;  // inclusive
  vpistruct* df_vpistr;      // null: a free entry
};
static_assert(sizeof(devfunc) == 12, "port range");

constexpr u32 DF_FREE_PORT = 0xffffffff;

enum : u32 { DV_IN = 0, DV_OUT = 1, DV_EXIT = 2 };
enum : u32 {
  DVF_UV_ADDR = 0x1,     // dv_ioaddr is a guest linear address
  DVF_DIRECTION = 0x400  // addresses go down
};

struct devrequest {
  u32 dv_cmd;
  u32 dv_ioaddr;
  u32 dv_port;
  u32 dv_size;
  u32 dv_count;
  u32 dv_devflags;
  vpistruct* dv_vpistr;
  vm86* dv_vm86p;
};
static_assert(sizeof(devrequest) == 32, "port request");

// Where the guest's address space ends for port string transfers.
constexpr u32 VXL_GUEST_LIMIT = 0xB1000000;

extern u32 _V_max_io_ranges;
// Where guest linear address 0 of virtual-8086 code lies in the virtual machine process.
extern u32 _V_dos_base;
extern u32 _V_cnt_pmiomon_restart;

// Prefixes the virtual-8086 monitor skipped before the port instruction.
struct io_prefixes {
  u32 count;
  u8 bytes[12];
  u32 repcount;  // the guest's CX when a REP or REPNE prefix was seen
};
static_assert(sizeof(io_prefixes) == 20, "prefix record");

enum : int { IOMON_DIRECT = 2, IOMON_DEVICES = 3 };

struct nxe_regs;
// A virtual-8086 port instruction at the opcode; 1 when complete, 0 when not handled.
int _V_iomon(int mode, u8 opcode, u32 opcode_addr, nxe_regs* regs, const io_prefixes* prefixes);
// REP INSB/OUTSB/INSW/OUTSW of flat 32-bit code at EIP; 1 when complete, 0 when not handled.
int _V_pmiomon(nxe_regs* regs);

vpistruct* _vddi_alloc_vpistr(vm86* vm86p);
devfunc* _vddi_add_vpi(vm86* vm86p, const devfunc* range);
void _vddi_delete_vpi(devfunc* entry);
devfunc* _V_get_dfunc(vm86* vm86p, u32 port);
// A new descriptor with its handler and state, registered for one range; null on failure.
vpistruct* _V_attach_range(vm86* vm86p, vpi_fn handler, void* state, u32 lo, u32 hi);

// The device switch and the devices every session has; 1, or 0 on failure.
int _V_add_default(vm86* vm86p);
void _V_call_vpi_exits(vm86* vm86p);

int _V_vmnodev(devrequest* req, void* regs);
// One element on the host's real port of that number.
int _V_direct_io(devrequest* req, void* regs);
// Runs a single-element handler over every element of the request.
int _V_vpi_compat(vpi_fn handler, devrequest* req, void* regs);
// One access on the session's ports: the registered device, or the default
// when none is registered or the device answers failure.
int _V_port_dispatch(vm86* vm86p, devrequest* req, void* regs);
// SET_VM96_VPI: the device at the port serves the session's server.
int _V_set_vm86_vpi(vm86* vm86p, u32 zero, u32 port);
// A guest string transfer of count elements from addr lies below the guest limit and does not wrap.
bool _V_io_range_ok(u32 addr, u32 size, u32 count, bool down);

int _V_vpi_vmgetbyte(u32 addr, u8* out);
int _V_vpi_vmgetword(u32 addr, u16* out);
int _V_vpi_vmgetdword(u32 addr, u32* out);
int _V_vpi_vmputbyte(u32 addr, u8 value);
int _V_vpi_vmputword(u32 addr, u16 value);
int _V_vpi_vmputdword(u32 addr, u32 value);
// Blocks between guest (DVF_UV_ADDR) and kernel memory for devices that take
// whole blocks; done says how many elements were copied.
int _V_vpi_copyin(const devrequest* req, u32 from, u32 to, u32 size, u32 count, u32* done);
int _V_vpi_copyout(const devrequest* req, u32 from, u32 to, u32 size, u32 count, u32* done);
// Under guest paging, a fault on the instruction's port byte or on a data
// element goes to the guest, the instruction left to restart: 1; else 0.
int _V_vm86_insfetch_fault(nxe_regs* regs, const io_prefixes* prefixes, u32 address);
int _V_vm86_ioaddr_fault(nxe_regs* regs, const io_prefixes* prefixes, u32 address, const devrequest* req);
