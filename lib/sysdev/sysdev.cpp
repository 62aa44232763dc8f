// The process's system-device descriptor and the vm86 command wrappers.
#include "sysdev.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Keeps one descriptor for the system device and sends numbered commands through it. The command
// wrappers pack up to four 32-bit arguments and go through issue to request, which makes the ioctl
// on the kept descriptor. openSysCall or openGenericSysCall therefore has to succeed before the
// wrappers can work; get_enh_allowed is the exception and opens a descriptor for itself if none is
// kept.
static_assert(sizeof(void*) == 4, "request blocks carry 32-bit user addresses");

namespace {

int sysFd = -1;
int nextNode = SYSCALL_FIRST_NODE;
// The prefix size already includes the terminator, and the 12 extra bytes hold any int, which
// needs at most 11 characters.
char nodeName[sizeof(SYSCALL_NODE_PREFIX) + 12];

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// O_CLOEXEC covers a fork racing the open; the flag is set again in case the
// node's layer built the descriptor without it.
int openNode(const char* name, int flags) {
    int fd = open(name, flags | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int openGeneric() {
    int fd;
    do fd = openNode(SYSCALL_GENERIC_NODE, O_RDWR);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Repeats the same command for as long as a signal interrupts it. Other failures come back as the
// negative ioctl result with errno set.
int request(int fd, uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
            uint32_t a4 = 0) {
    sysCallT block{command, a1, a2, a3, a4};
    int r;
    do r = ioctl(fd, 0, &block);
    while (r < 0 && errno == EINTR);
    return r;
}

int issue(uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0) {
    return request(sysFd, command, a1, a2, a3, a4);
}

}  // namespace

// Each call uses up a number and overwrites the shared buffer, so a returned name lasts only until
// the next call.
const char* sysCallNodeName() {
    snprintf(nodeName, sizeof nodeName, "%s%d", SYSCALL_NODE_PREFIX, nextNode++);
    return nodeName;
}

int openSysCall() {
    for (;;) {
        int fd = openNode(sysCallNodeName(), O_RDWR | O_EXCL);
        if (fd >= 0) return sysFd = fd;
        // A busy or interrupted open moves on to the next number: if the first node is busy,
        // SYSCALL_FIRST_NODE + 1 is tried. Any other error is returned as a negative errno, unlike
        // openGenericSysCall, which returns -1.
        if (errno != EBUSY && errno != EINTR) return -errno;
    }
}

// The descriptor replaces the kept one without closing it: closing a session node
// would end its session.
int openGenericSysCall() {
    int fd = openGeneric();
    if (fd >= 0) sysFd = fd;
    return fd;
}

int getSysCallFd() { return sysFd; }

int closeSysCall() {
    int r = close(sysFd);
    // Marks the descriptor as gone even if close failed, so a reused number is not mistaken for
    // the device.
    sysFd = -1;
    return r;
}

int makevmsvr(uint32_t a1, uint32_t slot, uint32_t fpu) { return issue(MAKEVMSVR, a1, slot, fpu); }
void start_vm(uint32_t ss_sp, uint32_t cs_ip, uint32_t sync_bits, uint32_t a4) {
    issue(START_VM, ss_sp, cs_ip, sync_bits, a4);
}
int makevmproc(int slot) { return issue(MAKEVMPROC, slot); }
void setsync(int slot, uint32_t bits) { issue(SETSYNC, slot, bits); }
int waitsync(int slot, uint32_t bits) { return issue(WAITSYNC, slot, bits); }
void dossvr_ready() { issue(DOSSVR_READY); }
void clearsync(int slot, uint32_t bits) { issue(CLEARSYNC, slot, bits); }
int readsync(int slot) { return issue(READSYNC, slot); }
int vexal_test(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
    return issue(VEXAL_TEST, a1, a2, a3, a4);
}
int sysCallCmd0x11() { return issue(0x11); }
int get_flopinfo() { return issue(GET_FLOPINFO); }
int devinfo_done(int slot, int state) { return issue(DEVINFO_DONE, slot, state); }
int setup_em(uint32_t cs, uint32_t v86_entry, uint32_t pm_entry, uint32_t ss, uint32_t stack) {
    // The block lives on the stack, so its address is valid only for the duration of this ioctl.
    em_setup block{cs, v86_entry, pm_entry, ss, stack};
    return issue(SETUP_EM, address(&block));
}
int init_vpi_ptr(uint32_t zero, uint32_t port) { return issue(SET_VM96_VPI, zero, port); }
int sysCallCmd0x1a(uint32_t a1) { return issue(0x1a, a1); }
void prepvmproc() { issue(PREPVMPROC); }
void sysCallCmd0x20() { issue(0x20); }
int sysCallCmd0x21() { return issue(0x21); }
int sysCallCmd0x22(uint32_t a1) { return issue(0x22, a1); }
int sysCallCmd0x23() { return issue(0x23); }
int map_wrap() { return issue(MAP_WRAP); }
int sysCallCmd0x26(uint32_t a1) { return issue(0x26, a1); }
int get_session_slot() { return issue(GET_TASK_ID); }
int map_memimg(const memimg* image) { return issue(MAP_MEMIMG, address(image)); }

int get_enh_allowed() {
    if (sysFd >= 0) return issue(GET_ENH_ALLOWED);
    // The temporary descriptor is closed again and sysFd stays -1, so asking this question does
    // not count as opening the device.
    int fd = openGeneric();
    if (fd < 0) return -1;
    int r = request(fd, GET_ENH_ALLOWED);
    close(fd);
    return r;
}
