// The module's driver interface as the host's own drivers use it: the records
// of a session's device switch and the functions that fill it, found by name
// in the loaded module. Layouts are the module's.
#pragma once

#include <cstdint>

namespace hk {

struct vpistruct;

struct devrequest {
  uint32_t dv_cmd;     // kDvIn, kDvOut, kDvExit
  uint32_t dv_ioaddr;  // guest linear address with kDvfUserAddress, else a kernel address
  uint32_t dv_port;
  uint32_t dv_size;    // 1, 2 or 4
  uint32_t dv_count;   // elements asked for; on return, elements done
  uint32_t dv_devflags;
  vpistruct* dv_vpistr;
  void* dv_vm86p;
};
static_assert(sizeof(devrequest) == 32, "port request");

typedef int (*vpi_fn)(devrequest* req, void* regs);
// Data from outside the guest: (descriptor, data, length, scratch).
typedef int (*vpi_ex_fn)(vpistruct* vpi, const uint32_t* data, int length, uint32_t* scratch);

struct vpistruct {
  vpi_fn v_vpivmfunc;
  void* v_vpiexfunc;
  void* v_vdev;
  uint32_t ppi_magic;
  void* ppi_func;
  void* ppi_data;
  uint32_t vpi_flags;
  void* owner;
};
static_assert(sizeof(vpistruct) == 32, "device descriptor");

struct devfunc {
  uint32_t df_loport, df_hiport;
  vpistruct* df_vpistr;
};
static_assert(sizeof(devfunc) == 12, "port range");

enum : uint32_t { kDvIn = 0, kDvOut = 1, kDvExit = 2 };
enum : uint32_t { kDvfUserAddress = 0x1, kDvfDown = 0x400 };
enum : int { kVpiFail = 0, kVpiSuccess = 1 };
constexpr uint32_t kVpiBlocks = 0x10000000;  // the handler takes whole blocks

// The functions of the loaded module; the optional ones may be null.
struct Vddi {
  void* (*tid_to_vm86p)(uint32_t slot);  // takes a reference
  void (*release_vm86p)(void* session);
  vpistruct* (*alloc_vpistr)(void* session);
  devfunc* (*add_vpi)(void* session, const devfunc* range);
  bool (*session_member)(void* session);  // optional: without it only the superuser binds
  vpistruct* (*connect_irq)(int irq, void* session, const void* callback);  // optional
  int (*vmirq)(vpistruct* handle, int irq, int lower);                     // optional, takes the session lock
};

// Fills vddi from the loaded modules (kernel lock held); false when no module
// offers the sessions and their device switch.
bool vddi_find(Vddi* vddi);

}  // namespace hk
