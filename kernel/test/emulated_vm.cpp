/*
 * Sets up a virtual machine through two actor processes that share one session node. The caller
 * fills the two records first, starts the actors next, and then hands both to make_emulated_vm(),
 * which passes the records on as plain addresses. Failures travel back as text, and an empty
 * string means success.
 */
#include "emulated_vm.h"

#include <fcntl.h>

namespace kt {

namespace {

// The emulator's ring-1 code and stack: flat, in the LDT.
dscr_req g_em_ldt[] = {{kEmCs, 0, 0xbffff, 0xba, 0xc}, {kEmSs, 0, 0xbffff, 0xb2, 0xc}};

// The calls carry 32-bit words, so a record has to lie below 4 GB; a higher address would lose its
// upper half here.
uint32_t at(const void* record) { return uint32_t(reinterpret_cast<uintptr_t>(record)); }

}  // namespace

std::string VmProcesses::start(int node) {
  server = std::make_unique<Actor>(0);
  vm = std::make_unique<Actor>(0);
  if (server->adopt(node).ret != 0 || vm->adopt(node).ret != 0) return "the session node not adopted";
  return "";
}

void VmProcesses::end() {
  vm.reset();
  server.reset();
}

std::string fill_records(const std::string& image, int node, uint32_t guest_bytes, const EmulatorImage& emulator,
                         memimg_rec* memimg, em_setup* setup, int* image_fd) {
  *image_fd = open(image.c_str(), O_RDWR);
  if (*image_fd < 0) return "the memory image not opened";
  *memimg = memimg_rec{uint32_t(*image_fd), uint32_t(node), guest_bytes, 0, {}, 0x1000, guest_bytes};
  *setup = em_setup{kRing3Cs, emulator.symbol("v86_entry"), emulator.symbol("pm_entry"), kRing3Ss,
                    emulator.symbol("stack_top")};
  return "";
}

std::string make_emulated_vm(Actor& server, Actor& vm, unsigned slot, const std::string& image,
                             uint32_t image_bytes, const memimg_rec* memimg, int emulator_fd, uint32_t emulator_bytes,
                             const em_setup* setup, bool coprocessor) {
  std::string failed;
  // Keeps the first failure and leaves it in place when later steps fail too. The call is an
  // argument and has already run by then, so only the && and || chain below really stops early;
  // the mapping steps further down are all issued, and the first bad one is named.
  auto step = [&](const char* what, Answer a, int expect = 0) {
    if (failed.empty() && a.value() != expect) failed = std::string(what) + " answered " + std::to_string(a.value());
    return failed.empty();
  };
  if (!step("MAKEVMSVR", server.call(MAKEVMSVR, 0, slot, coprocessor ? 1 : 0)) || !step("PREPVMPROC", vm.call(PREPVMPROC)) ||
      !step("MAKEVMPROC", vm.call(MAKEVMPROC, slot)))
    return failed;
  Answer mapped = vm.map_image(image);
  if (mapped.ret < 0) return "the image not mapped: " + std::to_string(mapped.err);
  if (memimg) {
    step("MAP_MEMIMG", vm.call(MAP_MEMIMG, at(memimg)));
  } else {
    step("VXL_MMAP of the image", vm.call(VXL_MMAP, uint32_t(mapped.ret), 0xf, image_bytes, 0));
  }
  step("VXL_MMAP of the emulator", vm.call(VXL_MMAP, uint32_t(emulator_fd), kEmBase | 0xf, emulator_bytes, 0));
  for (const dscr_req& d : g_em_ldt) step("SET_LDT_DSCR", vm.call(SET_LDT_DSCR, at(&d)));
  step("SETUP_EM", vm.call(SETUP_EM, at(setup)));
  return failed;
}

}  // namespace kt
