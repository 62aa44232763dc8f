// Requests of the test module "hktest" (minor 9 refuses to open).
#pragma once

#include <cstdint>

namespace testmod {

enum Request : unsigned {
  kWhoAmI = 1,      // answers the caller's pid
  kStats = 2,       // out: Stats
  kEcho = 3,        // in/out: Echo
  kWait = 4,        // sleeps until the next kPoke (EINTR on a signal)
  kPoke = 5,
  kTimerArm = 6,    // in: TimerArm
  kTimerCancel = 7, // arg: timer id; answers del_timer's result
  kTimerLog = 8,    // out: TimerLog
  kPostEvent = 9,   // posts the caller's own event
  kPriv = 10,       // 0 for the superuser, else EPERM
  kKmalloc = 11,    // arg: size; ENOMEM when kmalloc fails
  kSession = 12,    // arg non-zero: bind that session pointer; answers the binding
  kMarkVm = 13,     // marks the caller a virtual-machine process
  kPagePut = 14,    // arg: word the module stores at the start of its page
  kPageGet = 15,    // answers the word at the start of its page (mapped by mmap)
  kMapK = 16,       // in: MapK; mmap_k in the caller's simulated space, answers the error
  kTruncK = 17,     // in: MapK (fd, length); answers ftruncate_k's result
  kSendSig = 18,    // arg: signal sent to the caller with send_sig
  kSetGdt = 19,     // arg: selector; answers nxe_set_gdt_entry's result (a flat data segment)
  kTssStack = 20,   // 1 when the private TSS's ring-0 stack is where a frame ends: 8 bytes below the top
  kVmStart = 21,    // in: VmStart; the caller becomes a virtual-8086 machine (the call stays in)
  kVmStats = 22,    // out: VmStats
  kPageRef = 23,    // in/out: PageRef; page references on a page of the caller's simulated space
  kRing1Start = 24, // in: Ring1Start; the caller's user space continues at ring 1 (the call stays in)
  kServerNotice = 25, // arg: port << 8 | byte; the byte goes to the device's entry for outside data
  kIrqLevel = 26,   // arg: line; answers how often it is raised now
  kPpiCall = 27,    // arg: a host-side driver's handle; answers its function's reply to code 9
  kPublish = 28,    // kernel objects for the ring-1 image: kKernelWord at kWordSel, the LDT at kLdtAliasSel
  kPortIn = 29,     // arg: port | size << 16; answers inb, inw or inl
  kPortOut = 30,    // arg: port | byte << 16; outb
  kPage = 31,       // ENOMEM when no page can be had (a page is taken and given back)
  kSerialCall = 32,   // in/out: SerialCall; a serial port's call of a host-side driver
  kSerialEvents = 33, // out: SerialEvents; the events the driver gave the two ports so far
};

// A segment of an image file mapped for ring 1 (not ring 3), entered with
// ESI, EDI and EBP as given; a stack of its own below 0xBF000000. With
// image_fd -1 the image is what the process's own mappings put there. With
// ring 3 the image and stack are ring 3's and it starts on the process's flat
// ring-3 selectors (kRing3Cs, kRing3Ss) instead.
struct Ring1Start {
  int32_t image_fd;
  uint32_t offset, address, length, entry;
  int32_t esi, edi, ebp;
  uint32_t ring;
  uint32_t gdt_data;  // at ring 3: a GDT selector given flat DPL-3 data once the process is a VM, 0 none
};
constexpr uint32_t kRing3Cs = 0x1013, kRing3Ss = 0x101b;
constexpr uint32_t kRing1Cs = 0x1009, kRing1Ss = 0x1011;
constexpr uint32_t kWordSel = 0x8d, kLdtAliasSel = 0x75, kKernelWord = 0x5eed1234;

struct PageRef {
  uint32_t address;
  uint32_t first, second;  // two nxe_add_page_ref results (both given back)
  uint32_t dir_entry;      // the page directory's entry for the address afterwards
  int32_t write_fault;     // nxe_upageflt for a user write
};

constexpr unsigned kRefusedMinor = 9;

// The memory image is mapped at linear 0; the guest starts at cs:ip with ss:sp, ds = es = cs,
// its EFLAGS with iopl as the I/O privilege level.
struct VmStart {
  int32_t fd;
  uint32_t length;
  uint16_t cs, ip, ss, sp;
  uint32_t iopl;
};

// What the module's protection-fault gate saw of the guest.
struct VmStats {
  uint32_t cli, outs, last_port, last_value;
  uint32_t halts, wakes;  // HLTs slept on, and ended by a timer's event
  uint32_t failures;      // returns to the guest that faulted at the host's IRET
  uint32_t failure_trap, failure_error, failure_cs;  // the last one: vector, error code, the guest's CS
  uint32_t image_byte;  // at the OUT: the byte at kImageView + the guest's EBX, or kNoImageByte
  uint32_t host_gps, host_gp_error;  // protection faults given to the host's handler; the last one's error code
  uint32_t nm_traps;    // device-not-available traps passed on to the host's gate
  uint32_t mf_traps;    // coprocessor errors: the status word read at the last one, then
  uint32_t fpu_status, fpu_status_cleared;  // again after clearing its exceptions
};
// Where the VM process's native half maps the memory image (guest physical P at kImageView + P).
constexpr uint32_t kImageView = 0xB1000000;
constexpr uint32_t kNoImageByte = 0xffffffff;

// The guest's OUT to this port makes its frame return to ring 3 with an absent
// CS (AL 0) or SS (AL 1); after the failure it goes on at the recovery offset.
constexpr uint16_t kBadReturnPort = 0x1235;
constexpr uint32_t kAbsentCode = 0x1018, kAbsentData = 0x1020;
constexpr uint32_t kRecoveryCs = 0x380, kRecoverySs = 0x3c0;

struct Stats {
  uint32_t opens, releases, waiters, pokes;
  int32_t last_release_pid;
  uint32_t ret_user_hooks, exit_hooks;
  uint32_t exit_session;
  uint32_t fork_hooks, fork_session;  // the fork hook: how often, with which session
  int32_t fork_pid;                   // the child it last ran as
  uint32_t pressure_hooks, pressure_priority;  // the memory-pressure hook: runs, the last priority
};

struct Echo {
  uint32_t in;
  char text[16];
  uint32_t out;
};

constexpr unsigned kTimers = 4;
struct TimerArm {
  uint32_t id, delay, rearms;
};

struct MapK {
  uint32_t address, length;
  int32_t fd;
};

struct TimerLog {
  uint32_t count;
  struct {
    uint32_t id, jiffies;
  } entries[32];
};

// The module has two serial ports (0 and 1) with descriptors of their own;
// a call names the port whose descriptor goes with connect and disconnect.
struct SerialCall {
  uint32_t handle, data;
  uint32_t port;
  int32_t code;
  uint32_t byte;
  int32_t result;  // out
};

struct SerialEvents {
  uint32_t count;
  struct {
    uint8_t port, event, byte, unused;
  } entries[64];
};

}  // namespace testmod
