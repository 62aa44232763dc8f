// A virtual machine with a test emulator, made as the session monitor and
// its child make one. The records live in static memory: the actors are
// forks and read them at the same addresses, so they are filled in before
// the actors start.
#ifndef KERNEL_TEST_EMULATED_VM_H
#define KERNEL_TEST_EMULATED_VM_H

#include <cstdint>
#include <memory>
#include <string>

#include "actor.h"
#include "em_interface.h"
#include "emulator_image.h"

namespace kt {

// MAP_MEMIMG: image and node descriptors, guest memory, the other areas, the spare page.
struct memimg_rec {
  uint32_t fd, sysfd, dos_size, dos_off, area[10], spare_size, spare_off;
};

constexpr uint32_t kRing3Cs = 0x1013, kRing3Ss = 0x101b, kEmCs = 0x35, kEmSs = 0x3d;
constexpr uint32_t kEmBase = 0xBF000000;

// The session monitor and its child: two processes of the test holding the
// session node.
struct VmProcesses {
  std::unique_ptr<Actor> server, vm;
  // "" once both hold the node.
  std::string start(int node);
  // The child first, as its parent outlives it.
  void end();
};

// MAP_MEMIMG's record for guest memory of guest_bytes (the spare page after
// it) in the image at path, opened here for the actors to inherit (its
// descriptor in *image_fd, for the caller to close), and SETUP_EM's at ring 3
// for the emulator's entries. "" or what failed.
std::string fill_records(const std::string& image, int node, uint32_t guest_bytes, const EmulatorImage& emulator,
                         memimg_rec* memimg, em_setup* setup, int* image_fd);

// The server and the VM process of the slot: the VM process maps the memory
// image (registered with MAP_MEMIMG when memimg is given, else mapped flat
// with VXL_MMAP), the emulator image at 0xBF000000 with the emulator's
// ring-1 selectors in its LDT, and sets the emulator up at ring 3; the
// session has a coprocessor when asked. "" or the step that failed.
std::string make_emulated_vm(Actor& server, Actor& vm, unsigned slot, const std::string& image,
                             uint32_t image_bytes, const memimg_rec* memimg, int emulator_fd, uint32_t emulator_bytes,
                             const em_setup* setup, bool coprocessor = false);

}  // namespace kt

#endif
