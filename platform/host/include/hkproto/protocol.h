// Messages between libsys (and the hostkernel command) and the host kernel.
// Every message is one SOCK_SEQPACKET datagram on a process's channel.
#pragma once

#include <cstdint>

namespace hkproto {

constexpr const char* kDefaultSocket = "/run/vexal-hostkernel.sock";
constexpr const char* kDefaultDevRoot = "/var/daxholm/vxldev";
constexpr const char* kEnvSocket = "VEXAL_HOSTKERNEL_SOCKET";
constexpr const char* kEnvDevRoot = "VEXAL_DEVROOT";
constexpr const char* kEnvLog = "VEXAL_HOSTKERNEL_LOG";
// Abstract-namespace prefix of the host kernel's end of an open file.
constexpr const char kFilePeerPrefix[] = "vexal-hk-file:";

enum class Op : uint32_t {
  Hello = 1,     // a1: HelloFlags, a2: parent pid after fork
  Open = 2,      // fd: node file; a1: open flags; reply fd: the open file
  Ioctl = 3,     // fd; a1 request, a2 argument
  Read = 4,      // fd; a1 user buffer, a2 count
  Write = 5,     // fd; a1 user buffer, a2 count
  Poll = 6,      // fds; payload: events (u16 each); a1: 1 to wait
  Close = 7,     // fd: about to be closed by this process
  Closed = 8,    // a1: inode of the open file just closed
  Interrupt = 9, // a1: sequence of the request a signal interrupts
  Mmap = 10,     // fd; a1 start, a2 length, a3 prot | flags << 8, a4 offset;
                 // reply: MapSegment list, fds: the memory files they map
  PpiQuery = 11, // fd: a terminal; a1: GETPPIFUNC or GETKBPPIFUNC; reply payload: the 12-byte record
  UpcallDone = 12, // a1: the upcall's result (-errno on failure); payload: its output buffer
  MapDeclare = 13, // fd: a file the process mapped shared at a1 (length a2, a3 prot, a4 offset)
  UnmapDeclare = 14, // a1 start, a2 length: the process unmapped that range
  // Administration (root only).
  Insmod = 20,   // payload: path NUL arguments...
  Rmmod = 21,    // payload: module name
  Tick = 22,     // a1: ticks to step (stepped jiffies only)
  Inject = 23,   // payload: name; a1 successes to let pass, a2 failures
  Stop = 24,
  PpiRegister = 25,  // payload: kind NUL driver; a1: its data word
  Swap = 26,     // a1: priority; runs the memory-pressure hook
  Frames = 27,   // reply payload: "frame references" per line for every referenced frame
};

// Requests for a terminal's host-side drivers, and their answer {magic, function handle, data}.
constexpr uint32_t kGetPpiFunc = 0x4d0a, kGetKbPpiFunc = 0x4d0b;
constexpr uint32_t kPpiRecordBytes = 12;

// From here to the kernel a VM process's native and simulated address spaces
// agree: its mappings there (the memory image's view, the emulator image) are declared.
constexpr uint32_t kDeclaredBase = 0xB1000000u, kDeclaredTop = 0xC0000000u;

enum HelloFlags : uint32_t { kHelloForked = 1, kHelloNewImage = 2 };

constexpr uint32_t kMaxMessage = 4096;
constexpr uint32_t kMaxPollFds = 64;

struct Request {
  uint32_t op;
  uint32_t seq;
  uint32_t a1, a2, a3, a4;
};
static_assert(sizeof(Request) == 24, "request layout");

// A piece of a device mapping: length bytes of the reply's file number file
// from file_offset on, at start + offset. Each file is one block of physical
// memory that the device remapped, never more.
struct MapSegment {
  uint32_t offset;
  uint32_t file;
  uint32_t file_offset;
  uint32_t length;
};
static_assert(sizeof(MapSegment) == 16, "segment layout");

struct Reply {
  uint32_t seq;
  int32_t result;  // >= 0 success value, < 0 negated errno
  uint32_t value;
  uint32_t spare;  // kReplyExit: the process's user space called exit(value)
};
constexpr uint32_t kReplyExit = 1;
// spare kReplyUpcall: not the answer yet. The process performs the system
// call in the payload (an Upcall, then its input data) and answers UpcallDone.
constexpr uint32_t kReplyUpcall = 2;
static_assert(sizeof(Reply) == 16, "reply layout");

// A system call of a VM process's user space that its native half performs.
struct Upcall {
  uint32_t nr;        // i386 system call number
  uint32_t args[6];
  uint32_t in_args;   // bit i: args[i] is an offset into the input data after this record
  uint32_t out_arg;   // 1 + the index of the argument that points at the output buffer; 0 none
  uint32_t out_size;  // bytes of the output buffer
};
static_assert(sizeof(Upcall) == 40, "upcall layout");
constexpr uint32_t kMaxUpcallData = 2048;  // input or output bytes of one upcall

}  // namespace hkproto
