// Fuzz target: the kernel module's device nodes on the test double of the
// kernel services: requests on the system nodes (the vm86 command switch),
// on the virtual device nodes and on the display, keyboard and mouse nodes,
// with opens, closes and changes of the calling process between them. The
// module is loaded afresh for every input and must give back every block
// when it is unloaded.
//   input: flags (FlagRoot: the caller is the superuser; FlagSessions: the
//   session nodes 0 and 1 are open first), 256 bytes of user memory, then
//   operations of OpSize bytes: kind, node, request (two bytes), a mask of
//   the arguments that point into user memory, four argument words.
// User memory outside that buffer (and the memory image) faults, as beyond
// a process's mappings.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands/commands.h"
#include "commands/device.h"
#include "core/module.h"
#include "core/session_table.h"
#include "devices/vdsp_node.h"
#include "devices/vkbd_node.h"
#include "devices/vmouse_node.h"
#include "fake_kernel.h"
#include "memory/image_view.h"

namespace {

constexpr size_t UserSize = 256, BlockAt = UserSize - sizeof(sysCallT), OpSize = 21;
constexpr unsigned MaxOps = 24;
enum : uint8_t { FlagRoot = 1, FlagSessions = 2 };
constexpr unsigned MinorGeneric = 7, MinorSession = 128;
// The virtual device nodes: COM 1-4, CMOS, interrupt controller, clock, EMS boards.
constexpr unsigned device_minors[] = {0, 1, 2, 3, 4, 5, 6, 64, 65};
constexpr const file_operations *node_kinds[] = {&vdsp_fops, &vkbd_fops, &vmse_fops};

alignas(8) uint8_t user[UserSize];

struct OpenNode {
  const file_operations *fops;
  inode node;
  file filp;
};
std::vector<OpenNode *> open_nodes;

struct Reader {
  const uint8_t *at;
  size_t left;
  uint32_t take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && left > 0; i++, left--) v |= uint32_t(*at++) << (8 * i);
    return v;
  }
};

uint32_t user_address(uint32_t offset) { return uint32_t(reinterpret_cast<uintptr_t>(user + offset % UserSize)); }

// The node a node byte names: the Vexal device's system, session and
// virtual device nodes, or a display, keyboard or mouse node of slot 0 or 1.
void choose(uint8_t b, const file_operations **fops, unsigned *minor) {
  switch (b % 4) {
    case 0:
      *fops = &vexal_fops;
      *minor = b & 4 ? MinorGeneric : MinorSession + (b >> 3) % 3;
      return;
    case 1:
      *fops = &vexal_fops;
      *minor = device_minors[(b >> 2) % (sizeof device_minors / sizeof device_minors[0])];
      return;
    default:
      *fops = node_kinds[(b >> 2) % 3];
      *minor = (b >> 4) % 3;
  }
}

OpenNode *find(const file_operations *fops, unsigned minor) {
  for (OpenNode *n : open_nodes)
    if (n->fops == fops && MINOR(n->node.i_rdev) == minor) return n;
  return nullptr;
}

OpenNode *open_node(const file_operations *fops, unsigned minor) {
  auto *n = new OpenNode{fops, inode{}, file{}};
  n->node.i_rdev = MKDEV(1, minor);
  n->filp.f_mode = FMODE_READ | FMODE_WRITE;
  n->filp.f_inode = &n->node;
  n->filp.f_op = fops;
  if (fops->open(&n->node, &n->filp) != 0) {
    delete n;
    return nullptr;
  }
  open_nodes.push_back(n);
  return n;
}

void close_node(OpenNode *n) {
  if (n->fops->release) n->fops->release(&n->node, &n->filp);
  for (auto it = open_nodes.begin(); it != open_nodes.end(); ++it)
    if (*it == n) {
      open_nodes.erase(it);
      break;
    }
  delete n;
}

void operation(Reader &in, bool root) {
  const uint8_t kind = uint8_t(in.take(1)), which = uint8_t(in.take(1));
  const uint16_t request = uint16_t(in.take(2));
  const uint8_t pointers = uint8_t(in.take(1));
  uint32_t args[4];
  for (int i = 0; i < 4; i++) {
    args[i] = in.take(4);
    if (pointers & (1 << i)) args[i] = user_address(args[i]);
  }
  const file_operations *fops;
  unsigned minor;
  choose(which, &fops, &minor);
  OpenNode *n = find(fops, minor);
  switch (kind % 6) {
    case 0:
    case 1: {  // a request: on a system node a request block, else a node request
      if (n == nullptr) n = open_node(fops, minor);
      if (n == nullptr) return;
      if (fops == &vexal_fops && (minor == MinorGeneric || minor >= MinorSession)) {
        const sysCallT block{request % 0x40u, args[0], args[1], args[2], args[3]};
        memcpy(user + BlockAt, &block, sizeof block);
        fops->ioctl(&n->node, &n->filp, 0, user_address(BlockAt));
      } else {
        fops->ioctl(&n->node, &n->filp, 0x4d00u | (request & 0x3f), pointers & 0x10 ? args[0] : user_address(args[0]));
      }
      return;
    }
    case 2:
      if (n == nullptr) open_node(fops, minor);
      return;
    case 3:
      if (n != nullptr) close_node(n);
      return;
    case 4:  // the caller: the session's owner, another process, or the superuser
      fake::set_process(request % 3 == 1 ? 200 : 100, request % 3 == 2 || root ? 0 : 1000);
      return;
    case 5:  // scan codes written to a keyboard node
      if (n != nullptr && n->fops->write) {
        loff_t pos = 0;
        n->fops->write(&n->filp, reinterpret_cast<const char *>(user + args[0] % UserSize),
                       args[1] % (UserSize - args[0] % UserSize + 1), &pos);
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool mapped = false;
  if (!mapped) {
    // The first megabyte of guest memory at the memory image's view, as the device models reach it.
    void *at = reinterpret_cast<void *>(uintptr_t(VXL_IMAGE_VIEW));
    if (mmap(at, 0x100000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != at) {
      perror("node_request_fuzz: the image view");
      abort();
    }
    mapped = true;
  }
  if (size == 0) return 0;
  Reader in{data, size};
  const uint8_t flags = uint8_t(in.take(1));
  memset(user, 0, sizeof user);
  const size_t fill = in.left < UserSize ? in.left : UserSize;
  memcpy(user, in.at, fill);
  in.at += fill;
  in.left -= fill;

  fake::reset();
  if (init_module() != 0) abort();
  fake::set_user_window(user, sizeof user);
  fake::set_process(100, flags & FlagRoot ? 0 : 1000);
  if (flags & FlagSessions) {
    open_node(&vexal_fops, MinorSession);
    open_node(&vexal_fops, MinorSession + 1);
  }
  for (unsigned i = 0; i < MaxOps && in.left >= OpSize; i++) operation(in, flags & FlagRoot);

  // The processes end: their nodes close, then the host runs the module's exit hook for each.
  fake::set_process(100, 0);
  while (!open_nodes.empty()) close_node(open_nodes.back());
  for (int pid : {100, 200}) {
    fake::set_process(pid, 0);
    if (nxe_hook_fn exit_hook = fake::hook(NXE_HOOK_EXIT))
      exit_hook(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(nxe_get_vm86p())));
  }
  cleanup_module();
  if (fake::live_blocks() != 0) {
    fprintf(stderr, "node_request_fuzz: %ld blocks left after unload\n", fake::live_blocks());
    abort();
  }
  return 0;
}
