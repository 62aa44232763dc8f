// System-device requests: the session nodes and the generic node of the kernel
// module, and one wrapper per vm86 command.
#pragma once

#include <cstdint>

#include "em_interface.h"  // em_setup, the SETUP_EM record

// The request block passed by ioctl(fd, 0, &block).
struct sysCallT {
    uint32_t command;
    uint32_t a1;
    uint32_t a2;
    uint32_t a3;
    uint32_t a4;
};
static_assert(sizeof(sysCallT) == 20, "sysCallT is 20 bytes");

// vm86 command codes.
enum vm86Command : uint32_t {
    MAKEVMSVR = 0x00,
    START_VM = 0x02,
    MAKEVMPROC = 0x05,
    SETSYNC = 0x06,
    WAITSYNC = 0x07,
    DOSSVR_READY = 0x09,
    CLEARSYNC = 0x0a,
    READSYNC = 0x0b,
    SET_WIN_DSPVIRTBASE = 0x0d,
    WIN95_CONTEXT_EXIT = 0x0e,
    VEXAL_TEST = 0x10,
    GET_FLOPINFO = 0x12,
    DEVINFO_DONE = 0x14,
    SETUP_EM = 0x15,
    SET_VM96_VPI = 0x16,
    SET_TRAP_GATE = 0x17,
    MAKE_LDTDSCR = 0x18,
    SET_GDT_DSCR = 0x19,
    PREPVMPROC = 0x1c,
    MAP_WRAP = 0x24,
    SET_UNIX_LDT_DSCR = 0x28,
    GET_TASK_ID = 0x29,
    LOAD_PTES = 0x2a,
    WIN_PAGE = 0x2b,
    SET_VIOBMAP = 0x2c,
    LOAD_HLT_PATCHES = 0x2d,
    LOAD_EM_PARAMS = 0x2e,
    MAP_MEMIMG = 0x30,
    SET_WIN_HIGHVMBASE = 0x31,
    SET_WIN_ENH_MODE = 0x32,
    GET_ENH_ALLOWED = 0x33,
    WIN95_CONTEXT_SWITCH = 0x34,
    WIN95_VM_SWITCH = 0x35,
    VXL_MMAP = 0x36,
    VXL_MUNMAP = 0x37,
    SET_LDT_DSCR = 0x38,
};

inline constexpr const char SYSCALL_NODE_PREFIX[] = "/var/daxholm/vxldev/vxlsys/vxl";
inline constexpr const char SYSCALL_GENERIC_NODE[] = "/var/daxholm/vxldev/vxlsys/generic";
inline constexpr int SYSCALL_FIRST_NODE = 128;

struct memimg;  // the memory-image layout of the session monitor

// Node handling. The process keeps one system-device descriptor (-1 when none).
int openSysCall();                // next free session node: descriptor or -errno
const char* sysCallNodeName();    // name of the next session node; advances the number
int openGenericSysCall();         // the generic node: descriptor or -1
int getSysCallFd();
int closeSysCall();

// Command wrappers: each issues its command on the kept descriptor, repeats it while
// interrupted, and answers the ioctl result (-1 with errno on failure).
int makevmsvr(uint32_t a1, uint32_t slot, uint32_t fpu);
void start_vm(uint32_t ss_sp, uint32_t cs_ip, uint32_t sync_bits, uint32_t a4);
int makevmproc(int slot);
void setsync(int slot, uint32_t bits);
int waitsync(int slot, uint32_t bits);
void dossvr_ready();
void clearsync(int slot, uint32_t bits);
int readsync(int slot);
int vexal_test(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);
int sysCallCmd0x11();
int get_flopinfo();
int devinfo_done(int slot, int state);
int setup_em(uint32_t cs, uint32_t v86_entry, uint32_t pm_entry, uint32_t ss, uint32_t stack);
int init_vpi_ptr(uint32_t zero, uint32_t port);
int sysCallCmd0x1a(uint32_t a1);
void prepvmproc();
void sysCallCmd0x20();
int sysCallCmd0x21();
int sysCallCmd0x22(uint32_t a1);
int sysCallCmd0x23();
int map_wrap();
int sysCallCmd0x26(uint32_t a1);
int get_session_slot();
int map_memimg(const memimg* image);
// 1 when enhanced-mode Windows may run, 0 when not, -1 when no node can be opened.
int get_enh_allowed();
