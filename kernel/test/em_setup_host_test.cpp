// The emulator's set-up, its descriptors and the guest's mappings, from real
// processes in a host kernel of the test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

#include "actor.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr unsigned kUser = 1000;
enum : uint32_t {
  kSetupEm = 0x15, kMakeLdtDscr = 0x18, kSetGdt = 0x19, kMapWrap = 0x24, kLoadEmParams = 0x2e, kMapMemimg = 0x30,
  kMmap = 0x36, kMunmap = 0x37, kSetLdt = 0x38,
};

// Requests in the actors' memory, there since before they fork.
const uint32_t g_first[5] = {0x1013, 0xbf002044, 0xbf002054, 0x101b, 0xbf002040};
// Same order as em_setup: code selector, virtual-8086 entry, protected-mode entry, stack selector,
// stack top. Selectors 0x35 and 0x3d are the ones g_em_code and g_em_stack place, so this request
// depends on them.
const uint32_t g_ring1[5] = {0x35, 0xbf00206c, 0xbf002084, 0x3d, 0xbf002040};
// Words are selector, base, limit, access and flags. With 4 KB granularity the limit 0xbffff ends
// at 0xbfffffff, the last byte below the kernel at 0xc0000000; g_flat's 0xfffff runs on to 4 GB.
const uint32_t g_em_code[5] = {0x35, 0, 0xbffff, 0xba, 0xc};
const uint32_t g_em_stack[5] = {0x3d, 0, 0xbffff, 0xb3, 0xc};
// A gate travels in the same five words. The processor takes the low half of the base as the
// target selector, so 0xbf000035 leads to 0x35, the emulator's code, while g_kernel_gate leads to
// 0x10.
const uint32_t g_em_gate[5] = {0x84, 0xbf000035, 0x21a0, 0xec, 0};
const uint32_t g_kernel_gate[5] = {0x8c, 0xbf000010, 0x21a0, 0xec, 0};
const uint32_t g_ring3_code[5] = {0x1013, 0, 0xbffff, 0xfa, 0xc};
const uint32_t g_flat[5] = {0x101b, 0, 0xfffff, 0xf2, 0xc};
const uint32_t g_em_args[6] = {0x9c9c, 0xbf001000, 0xbf001010, 0xbf001020, 0xbf001030, 1};
struct KernelInfo {  // what LOAD_EM_PARAMS writes back
  uint32_t ldt_aflag, vflags_addr;
  uint8_t hosting_cpu, have_fpu, zero[2];
} g_kernel_info;
// The struct lets the array be returned and copied by value. g_window is not const because the
// actor's copy must lie in writable memory for write_actor.
struct Dscr {
  uint32_t words[5];
} g_window;
// An access of 0 keeps the byte given in w; any other value replaces it.
Dscr window_of(const uint32_t (&w)[5], uint32_t access = 0) {
  return Dscr{{w[0], w[1], w[2], access ? access : w[3], w[4]}};
}
struct PageRef {  // the host test module's page-reference request
  uint32_t address, first, second, dir_entry;
  int32_t write_fault;
};
PageRef g_mapped = {0x10000000, 0, 0, 0, 0}, g_unmapped = {0x10002000, 0, 0, 0, 0};
// The first address is where the wrap appears; the other two are where the test maps the image's
// offsets 0 and 1 MB for comparison.
PageRef g_wrapped = {0x100000, 0, 0, 0, 0}, g_low = {0x200000, 0, 0, 0, 0}, g_high = {0x300000, 0, 0, 0, 0};
constexpr unsigned kPageRefRequest = 23;
uint32_t g_image[16];  // MAP_MEMIMG's record, its descriptor written into the actor's copy
const uint32_t g_memimg[16] = {99, 4, 0xa0000, 0, 0, 0xa0000, 0, 0xa0000, 0, 0xffffffff, 0, 0xa0000,
                               0x2000, 0xa0000, 0x1000, 0xa2000};

// An address in this process names the same object in an actor, as long as the object existed
// before the fork.
uint32_t at(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// What the kernel wrote into an actor's copy of a static record.
template <typename T>
T read_actor(const Actor& a, const T& record) {
  T out{};
  // The fork gave the actor its own copy, so the kernel's writes never show in this process's
  // record. The parameter supplies only the address and size to read there.
  iovec local{&out, sizeof out}, remote{const_cast<T*>(&record), sizeof record};
  EXPECT_EQ(process_vm_readv(a.pid(), &local, 1, &remote, 1, 0), ssize_t(sizeof out));
  return out;
}

// Changes the actor's copy of record and leaves this process's own as it was.
template <typename T>
void write_actor(const Actor& a, const T& record, const T& value) {
  iovec local{const_cast<T*>(&value), sizeof value}, remote{const_cast<T*>(&record), sizeof record};
  EXPECT_EQ(process_vm_writev(a.pid(), &local, 1, &remote, 1, 0), ssize_t(sizeof value));
}

// The actor's descriptor of the file at path, or -1.
int actor_fd(const Actor& a, const std::string& path) {
  // Compares the links under /proc with path, so the file must still have its name: after an
  // unlink the link text gains a suffix and no longer matches.
  std::string dir = "/proc/" + std::to_string(a.pid()) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is never offered.
    char target[PATH_MAX] = {};
    if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 && path == target)
      found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

class EmHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    ASSERT_TRUE(host.load_test_module());
  }
  HostKernel host;
};

// The order of the calls matters here: placing the code, stack and gate changes what the later
// set-up requests answer, and the address from LOAD_EM_PARAMS feeds the window at the end.
TEST_F(EmHost, OnlyAVirtualMachineProcessSetsUpTheEmulatorAndPlacesDescriptors) {
  Actor vm(kUser), monitor(kUser), unbound(kUser);
  ASSERT_GE(vm.open_session().ret, 0);
  ASSERT_EQ(vm.mark_vm().ret, 0);
  ASSERT_GE(monitor.open_session().ret, 0);
  ASSERT_EQ(unbound.open_generic().ret, 0);

  EXPECT_EQ(monitor.call(kSetupEm, at(g_first)).value(), -EPERM) << "not a virtual machine process";
  EXPECT_EQ(unbound.call(kSetupEm, at(g_first)).value(), -ESRCH);
  EXPECT_EQ(monitor.call(kSetGdt, at(g_ring3_code)).value(), -EPERM) << "a process of another session";
  EXPECT_EQ(monitor.call(kSetLdt, at(g_em_code)).value(), -EPERM);

  EXPECT_EQ(vm.call(kSetupEm, at(g_ring1)).value(), -EINVAL) << "its ring-1 code is not placed yet";
  // Refused because selector 0x35 is still empty; the same gate is accepted below once the code is
  // placed.
  EXPECT_EQ(vm.call(kSetLdt, at(g_em_gate)).value(), -EINVAL) << "a gate to no emulator code";
  EXPECT_EQ(vm.call(kSetLdt, at(g_em_code)).value(), 0);
  EXPECT_EQ(vm.call(kSetLdt, at(g_em_stack)).value(), 0);
  EXPECT_EQ(vm.call(kSetLdt, at(g_em_gate)).value(), 0);
  EXPECT_EQ(vm.call(kSetLdt, at(g_kernel_gate)).value(), -EINVAL);
  EXPECT_EQ(vm.call(kSetGdt, at(g_ring3_code)).value(), 0);
  EXPECT_EQ(vm.call(kSetGdt, at(g_flat)).value(), -EINVAL) << "reaches the kernel";
  EXPECT_EQ(vm.call(kSetupEm, at(g_first)).value(), 0);
  // The selectors are in place by now, so the refusal changes from EINVAL to EPERM.
  EXPECT_EQ(vm.call(kSetupEm, at(g_ring1)).value(), -EPERM) << "ring 1 needs the private TSS";
  EXPECT_EQ(vm.call(kLoadEmParams, at(g_em_args), at(&g_kernel_info)).value(), 5);
  KernelInfo info = read_actor(vm, g_kernel_info);
  EXPECT_EQ(info.ldt_aflag, 2u);
  EXPECT_GE(info.vflags_addr, 0xc0000000u) << "the session's flags word in kernel memory";
  EXPECT_GT(info.hosting_cpu, 3) << "as GET_ENH_ALLOWED sees it";
  EXPECT_EQ(info.have_fpu, 0) << "no coprocessor granted";
  EXPECT_EQ(info.zero[0] | info.zero[1], 0);

  // A read-only ring-1 window on that word is the one descriptor that reaches the kernel.
  const uint32_t window[5] = {0x8d, info.vflags_addr, 3, 0xb0, 0x4};
  // Limit 3 without 4 KB granularity covers exactly the four bytes of the flags word.
  write_actor(vm, g_window, window_of(window));
  EXPECT_EQ(vm.call(kSetLdt, at(g_window.words)).value(), 0);
  write_actor(vm, g_window, window_of(window, 0xb2));
  EXPECT_EQ(vm.call(kSetLdt, at(g_window.words)).value(), -EINVAL) << "writable";
  // The alias over the process's own LDT, now that it has one.
  EXPECT_EQ(vm.call(kMakeLdtDscr, 0x75).value(), 0);
  // Selector 0x35 already holds the emulator's code, unlike 0x75 above.
  EXPECT_EQ(vm.call(kMakeLdtDscr, 0x35).value(), -EINVAL) << "over the emulator's code";
}

TEST_F(EmHost, MapWrapMapsFromTheImageThatMapMemimgKept) {
  Actor monitor(kUser), unbound(kUser);
  ASSERT_GE(monitor.open_session().ret, 0);
  ASSERT_EQ(unbound.open_generic().ret, 0);
  EXPECT_EQ(unbound.call(kMapMemimg, at(g_memimg)).value(), -ESRCH);
  // The record is accepted although descriptor 99 is not open; the bad descriptor shows only when
  // MAP_WRAP tries to map from it.
  EXPECT_EQ(monitor.call(kMapMemimg, at(g_memimg)).value(), 0);
  EXPECT_TRUE(host.log_shows("Vexal: MAP_MEMIMG: image fd 99, node fd 4, DOS memory 0xa0000, spare page at 0xa2000\n"));
  EXPECT_EQ(monitor.call(kMapWrap).value(), 0) << "the mapping's result is not the command's";
  EXPECT_TRUE(host.log_shows("Vexal: _V_vm86_gatea20: mapping failed, errno 9\n")) << "descriptor 99 is not open";
}

TEST_F(EmHost, TheWrapShowsTheFirst64KbOfTheImageAbove1Mb) {
  char path[] = "/tmp/vxl_memimg_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // At 2 MB the file has separate pages at offsets 0 and 1 MB, which the comparison needs.
  ASSERT_EQ(ftruncate(file, 0x200000), 0);
  close(file);
  Actor monitor(kUser);
  // mkstemp makes the file private to the test's own user, so the actor could not open it
  // otherwise.
  ASSERT_EQ(chown(path, kUser, kUser), 0);
  ASSERT_EQ(monitor.open_path(path).ret, 0);
  // open_path answers 0, not the descriptor's number, so the number is looked up. This has to
  // happen before the unlink.
  int image = actor_fd(monitor, path);
  unlink(path);
  ASSERT_GE(image, 0);
  ASSERT_GE(monitor.open_session().ret, 0);  // the image stays open in the actor
  // Image descriptor, node descriptor and 1 MB of DOS memory; the remaining words are zero.
  uint32_t record[16] = {uint32_t(image), 4, 0x100000};
  for (unsigned i = 0; i < 16; ++i) write_actor(monitor, g_image[i], record[i]);
  ASSERT_EQ(monitor.call(kMapMemimg, at(g_image)).value(), 0);
  ASSERT_EQ(monitor.call(kMapWrap).value(), 0);
  // The address word carries the protection in its low bits: 0x200003 is address 0x200000 with
  // bits 3. This call shows the image's offset 0, the next one its offset 1 MB.
  ASSERT_EQ(monitor.call(kMmap, uint32_t(image), 0x200003, 0x1000, 0).value(), 0);
  ASSERT_EQ(monitor.call(kMmap, uint32_t(image), 0x300003, 0x1000, 0x100000).value(), 0);
  ASSERT_EQ(monitor.open_path(std::string(kDevRoot) + "/hktest").ret, 0);
  for (const PageRef* r : {&g_wrapped, &g_low, &g_high}) ASSERT_EQ(monitor.raw_ioctl(kPageRefRequest, at(r)).ret, 0);
  uint32_t wrapped = read_actor(monitor, g_wrapped).first, low = read_actor(monitor, g_low).first,
           high = read_actor(monitor, g_high).first;
  EXPECT_NE(wrapped, 0u);
  EXPECT_EQ(wrapped, low) << "1 MB shows the image's first page";
  // Rules out a plain mapping, in which address 1 MB would show the image's offset 1 MB.
  EXPECT_NE(wrapped, high);
  // MAP_WRAP answers 0 even when its mapping fails, so only the log can tell.
  EXPECT_EQ(host.kernel_log().find("_V_vm86_gatea20: mapping failed"), std::string::npos);
}

TEST_F(EmHost, VxlMmapMapsIntoTheCallersSpace) {
  Actor vm(kUser);
  ASSERT_GE(vm.open_session().ret, 0);
  ASSERT_EQ(vm.mark_vm().ret, 0);
  EXPECT_EQ(vm.call(kMmap, uint32_t(-1), 0x10000003, 0x2000, 0).value(), 0) << "anonymous pages";
  // Aims at the range just mapped. The check of g_mapped at the end also shows that this failed
  // call left the earlier pages in place.
  EXPECT_EQ(vm.call(kMmap, 99, 0x10000003, 0x2000, 0).value(), -EBADF);
  // Begins right after the first mapping, which ends at 0x10001fff, so unmapping this page must
  // leave its neighbour alone.
  EXPECT_EQ(vm.call(kMmap, uint32_t(-1), 0x10002003, 0x1000, 0).value(), 0);
  EXPECT_EQ(vm.call(kMunmap, 0x10002000, 0x1000).value(), 0);
  // The host's test module looks at the process's simulated space.
  ASSERT_EQ(vm.open_path(std::string(kDevRoot) + "/hktest").ret, 0);
  ASSERT_EQ(vm.raw_ioctl(kPageRefRequest, at(&g_mapped)).ret, 0);
  ASSERT_EQ(vm.raw_ioctl(kPageRefRequest, at(&g_unmapped)).ret, 0);
  EXPECT_NE(read_actor(vm, g_mapped).first, 0u) << "mapped by VXL_MMAP";
  EXPECT_EQ(read_actor(vm, g_unmapped).first, 0u) << "unmapped by VXL_MUNMAP";
}

}  // namespace
}  // namespace kt
