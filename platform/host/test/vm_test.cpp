// A process turned into a virtual machine: its virtual-8086 guest runs on the
// host kernel's CPU from a memory image, its events reach the module's gate.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;
using namespace testmod;

namespace {

constexpr uint32_t kImageBytes = 64 * 1024;
constexpr uint32_t kLoad = 0x1000;          // guest physical address of the code
constexpr uint32_t kData = kLoad + 0x800;   // its data bytes

bool elf_text(const std::string& path, Ring1Start& out);

class VmProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.start());
    ASSERT_TRUE(host_.load_test_module()) << host_.kernel_log();
    host_.use();
    node_ = host_.node("vm", "hktest", 0);
    image_path_ = host_.dir() + "/image";
    image_ = make_guest_image(image_path_, V86_GUEST_PATH, kImageBytes, kLoad);
    ASSERT_NE(image_, nullptr);
    stats_fd_ = open(node_.c_str(), O_RDWR);
    ASSERT_GE(stats_fd_, 0);
  }
  void TearDown() override {
    if (vm_pid_ > 0) {
      kill(vm_pid_, SIGKILL);
      waitpid(vm_pid_, nullptr, 0);
    }
    if (image_) munmap(const_cast<unsigned char*>(image_), kImageBytes);
    if (stats_fd_ >= 0) close(stats_fd_);
  }

  // A child that opens the node and becomes the virtual machine; it stays in the call.
  void start_vm(uint16_t ip = 0, uint32_t iopl = 0) {
    vm_pid_ = spawn_vm(ip, iopl);
    ASSERT_GE(vm_pid_, 0);
  }
  // A ring-1 image's system calls in a child that runs it in dir, its log
  // (EDI) the file log; as_user (0: the test's own) is taken after the
  // kernel word is published. The image's exit status and the log's bytes.
  std::string ring1_calls(const char* image, const std::string& dir, const std::string& log, uid_t as_user,
                          int* status) {
    vm_pid_ = fork();
    if (vm_pid_ < 0) return {};
    if (vm_pid_ == 0) {
      Ring1Start r{};
      int dev = open(node_.c_str(), O_RDWR);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      r.image_fd = open(image, O_RDONLY);
      r.edi = out;
      bool ok = dev >= 0 && out >= 0 && r.image_fd >= 0 && elf_text(image, r) && chdir(dir.c_str()) == 0 &&
                ioctl(dev, kPublish, 0) == 0 && (!as_user || (setgid(as_user) == 0 && setuid(as_user) == 0));
      _exit(ok && ioctl(dev, kRing1Start, &r) == 0 ? 3 : 4);
    }
    *status = 0;
    if (waitpid(vm_pid_, status, 0) != vm_pid_) *status = -1;
    vm_pid_ = -1;
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  pid_t spawn_vm(uint16_t ip, uint32_t iopl = 0) {
    pid_t pid = fork();
    if (pid == 0) {
      // The fatal signals are the host kernel's to send (a sanitizer would catch them).
      signal(SIGSEGV, SIG_DFL);
      signal(SIGFPE, SIG_DFL);
      int dev = open(node_.c_str(), O_RDWR);
      int image = open(image_path_.c_str(), O_RDWR);
      VmStart v{image, kImageBytes, uint16_t(kLoad >> 4), ip, uint16_t(kLoad >> 4), 0x7f0, iopl};
      int r = dev >= 0 && image >= 0 ? ioctl(dev, kVmStart, &v) : -1;
      _exit(r == 0 ? 3 : 4);
    }
    return pid;
  }

  // A child that runs the ring image at path (at ring 1, or 3) with ESI the
  // node's descriptor, EDI the log's and EBP as given; SIGUSR1 is caught. At
  // ring 3 the process places flat data at GDT selector gdt_data first.
  void start_ring_image(const char* path, const std::string& log, int32_t ebp, uint32_t ring = 1,
                        uint32_t gdt_data = 0) {
    vm_pid_ = fork();
    ASSERT_GE(vm_pid_, 0);
    if (vm_pid_ == 0) {
      signal(SIGSEGV, SIG_DFL);
      signal(SIGUSR1, [](int) {});
      Ring1Start r{};
      int dev = open(node_.c_str(), O_RDWR);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      r.image_fd = open(path, O_RDONLY);
      r.esi = dev;
      r.edi = out;
      r.ebp = ebp;
      r.ring = ring;
      r.gdt_data = gdt_data;
      bool ok = dev >= 0 && out >= 0 && r.image_fd >= 0 && elf_text(path, r);
      _exit(ok && ioctl(dev, kRing1Start, &r) == 0 ? 3 : 4);
    }
  }

  VmStats vm_stats() {
    VmStats s{};
    EXPECT_EQ(ioctl(stats_fd_, kVmStats, &s), 0);
    return s;
  }
  Stats stats() {
    Stats s{};
    EXPECT_EQ(ioctl(stats_fd_, kStats, &s), 0);
    return s;
  }
  uint16_t counter() const { return uint16_t(image_[kData + 2] | image_[kData + 3] << 8); }
  uint16_t word_at(uint32_t at) const { return uint16_t(image_[at] | image_[at + 1] << 8); }
  double double_at(uint32_t at) const {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = image_[at + i];
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }

  HostKernel host_;
  std::string node_, image_path_;
  volatile unsigned char* image_ = nullptr;
  int stats_fd_ = -1;
  pid_t vm_pid_ = -1;
};

TEST_F(VmProcess, GuestTrapsWritesPortsSleepsInHltAndEndsWithItsProcess) {
  start_vm();
  EXPECT_TRUE(eventually([&] { return image_[kData] == 'V'; })) << "a native mapping sees the guest's write";
  EXPECT_TRUE(eventually([&] { return vm_stats().halts == 1; })) << host_.kernel_log();
  VmStats s = vm_stats();
  EXPECT_EQ(s.cli, 1u);
  EXPECT_EQ(s.outs, 1u);
  EXPECT_EQ(s.last_port, 0x1234u);
  EXPECT_EQ(s.last_value, 0x5au);
  EXPECT_EQ(s.image_byte, kNoImageByte) << "nothing declared at 0xB1000000";
  EXPECT_EQ(image_[kData + 1], 0) << "HLT has not returned";

  uint32_t hooks = stats().ret_user_hooks;
  TimerArm arm{0, 1, 0};
  ASSERT_EQ(ioctl(stats_fd_, kTimerArm, &arm), 0);
  host_.tick(2);
  EXPECT_TRUE(eventually([&] { return image_[kData + 1] == 'H'; })) << "the timer's event ends the HLT";
  EXPECT_EQ(vm_stats().wakes, 1u);
  EXPECT_GT(stats().ret_user_hooks, hooks) << "the posted event runs the return-to-user hook";
  uint16_t seen = counter();
  EXPECT_TRUE(eventually([&] { return counter() != seen; })) << "the guest keeps running";

  int status = 0;
  EXPECT_EQ(waitpid(vm_pid_, &status, WNOHANG), 0) << "the VM process stays in its call";
  uint32_t exits = stats().exit_hooks;
  ASSERT_EQ(kill(vm_pid_, SIGKILL), 0);
  ASSERT_EQ(waitpid(vm_pid_, &status, 0), vm_pid_);
  vm_pid_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == exits + 1; }));
  seen = counter();
  usleep(20000);
  EXPECT_EQ(counter(), seen) << "the guest stopped with its process";
  EXPECT_EQ(stats().exit_hooks, exits + 1) << "the exit hook ran once";
}

// The memory image mapped shared at 0xB1000000 before the fork, as the
// monitor does: the module there and the guest at 0 see the same bytes.
TEST_F(VmProcess, TheImageViewMappedBeforeTheForkIsTheGuestsMemoryToTheModule) {
  int image = open(image_path_.c_str(), O_RDWR);
  ASSERT_GE(image, 0);
  void* view = mmap(reinterpret_cast<void*>(kImageView), kImageBytes, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED_NOREPLACE, image, 0);
  close(image);
  ASSERT_EQ(view, reinterpret_cast<void*>(kImageView));
  start_vm();
  EXPECT_TRUE(eventually([&] { return vm_stats().outs == 1; })) << host_.kernel_log();
  EXPECT_EQ(vm_stats().image_byte, uint32_t('V')) << "the guest's write at its address 0x1800";
  EXPECT_EQ(static_cast<volatile unsigned char*>(view)[kData], 'V');
  EXPECT_EQ(munmap(view, kImageBytes), 0);
}

// The process dies while its guest sleeps in the module's gate: the sleep ends and the exit runs once.
TEST_F(VmProcess, KilledWhileTheGateSleepsEndsOnce) {
  uint32_t exits = stats().exit_hooks;
  start_vm();
  ASSERT_TRUE(eventually([&] { return vm_stats().halts >= 1; }));
  ASSERT_EQ(kill(vm_pid_, SIGKILL), 0);
  ASSERT_EQ(waitpid(vm_pid_, nullptr, 0), vm_pid_);
  vm_pid_ = -1;
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == exits + 1; }));
  EXPECT_EQ(image_[kData + 1], 0) << "the guest did not go on past its HLT";
  usleep(20000);
  EXPECT_EQ(stats().exit_hooks, exits + 1);
}

// Page references on the caller's declared mappings (a file read-only at 0x400000).
TEST_F(VmProcess, PageReferencesFollowTheDeclaredMappings) {
  int image = open(image_path_.c_str(), O_RDONLY);
  ASSERT_GE(image, 0);
  MapK m{0x400000, kImageBytes, image};
  ASSERT_EQ(ioctl(stats_fd_, kMapK, &m), 0);
  const struct {
    const char* what;
    uint32_t address;
    bool mapped;
  } cases[] = {
      {"a page of the file", 0x400000 + kLoad, true},
      {"another page of it", 0x400000 + 2 * kLoad, true},
      {"beyond the mapping", 0x400000 + kImageBytes, false},
  };
  uint32_t frames[2] = {};
  for (size_t i = 0; i < 3; ++i) {
    PageRef p{cases[i].address, 0, 0, 0, 0};
    ASSERT_EQ(ioctl(stats_fd_, kPageRef, &p), 0) << cases[i].what;
    EXPECT_EQ(p.first & 1, cases[i].mapped ? 1u : 0u) << cases[i].what;
    EXPECT_EQ(p.second, p.first) << cases[i].what << ": the same frame each time";
    EXPECT_EQ(p.dir_entry & 1, 1u) << cases[i].what << ": the table of the region exists";
    EXPECT_EQ(p.write_fault, 0) << cases[i].what << ": no user write to a kernel mapping of a read-only file";
    if (i < 2) frames[i] = p.first & ~0xfffu;
  }
  EXPECT_NE(frames[0], frames[1]);
  close(image);
}

// The loadable segment of an ELF32 image that holds its entry point.
bool elf_text(const std::string& path, Ring1Start& out) {
  std::ifstream in(path, std::ios::binary);
  std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto word = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= f.size()) std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  if (f.size() < 52 || f.compare(0, 4, "\x7f" "ELF") != 0) return false;
  out.entry = word(24);
  uint32_t phoff = word(28), count = word(44) & 0xffff, size = word(42) & 0xffff;
  for (uint32_t i = 0; i < count; ++i) {
    size_t ph = phoff + size_t(i) * size;
    uint32_t vaddr = word(ph + 8), filesz = word(ph + 16);
    if (word(ph) == 1 && out.entry >= vaddr && out.entry - vaddr < filesz) {
      out.offset = word(ph + 4) & ~0xfffu;
      out.address = vaddr & ~0xfffu;
      out.length = filesz + (vaddr & 0xfff);
      return true;
    }
  }
  return false;
}

TEST_F(VmProcess, Ring1ImageCallsTheDeviceAndWritesItsLogThroughInt80) {
  std::string log = host_.dir() + "/ring1.log";
  uint32_t pokes = stats().pokes;
  pid_t victim = fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    for (;;) pause();
  }
  start_ring_image(RING1_IMAGE_PATH, log, victim);
  EXPECT_TRUE(eventually([&] { return stats().pokes == pokes + 1; })) << "the ioctl reached the module";
  std::string text;
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(log);
    std::getline(in, text);
    return text == "written from ring 1";
  })) << text;
  int status = 0;
  EXPECT_TRUE(eventually([&] { return waitpid(victim, &status, WNOHANG) == victim; })) << "kill reached it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  if (kill(victim, SIGKILL) == 0) waitpid(victim, nullptr, 0);
  EXPECT_EQ(waitpid(vm_pid_, &status, WNOHANG), 0) << "the process stays in its call, status " << status;
  usleep(20000);
  auto whole = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(whole(), "written from ring 1\n") << "pause holds the image";
  uint32_t exits = stats().exit_hooks;
  ASSERT_EQ(kill(vm_pid_, SIGUSR1), 0);
  EXPECT_TRUE(eventually([&] { return whole() == "written from ring 1\nafter a signal\n"; }))
      << "a signal caught by the native half ends the pause: " << whole();
  EXPECT_TRUE(eventually([&] { return waitpid(vm_pid_, &status, WNOHANG) == vm_pid_; }));
  vm_pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "exit(7) of the image ends the process, status "
                                                            << status;
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == exits + 1; }));
}

// The process maps the ring-1 image privately at 0xBF000000 itself, as the
// monitor maps the emulator: the CPU runs its copy of the pages. Unmapped
// again before the start, fetching there is a fault that ends the process.
TEST_F(VmProcess, Ring1ImageMappedPrivatelyByTheProcessRunsUntilUnmapped) {
  for (bool unmapped : {false, true}) {
    std::string log = host_.dir() + (unmapped ? "/unmapped.log" : "/private.log");
    pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
      for (;;) pause();
    }
    vm_pid_ = fork();
    ASSERT_GE(vm_pid_, 0);
    if (vm_pid_ == 0) {
      signal(SIGSEGV, SIG_DFL);
      Ring1Start r{};
      int dev = open(node_.c_str(), O_RDWR);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int image = open(RING1_IMAGE_PATH, O_RDONLY);
      bool ok = dev >= 0 && out >= 0 && image >= 0 && elf_text(RING1_IMAGE_PATH, r);
      void* at = ok ? mmap(reinterpret_cast<void*>(uintptr_t(r.address)), r.length, PROT_READ | PROT_WRITE | PROT_EXEC,
                           MAP_PRIVATE | MAP_FIXED_NOREPLACE, image, r.offset)
                    : MAP_FAILED;
      close(image);
      ok = ok && at == reinterpret_cast<void*>(uintptr_t(r.address));
      // A write of the process's own after mapping (as the monitor fills the
      // emulator's parameters) is what the image sees.
      char* text = ok ? static_cast<char*>(memmem(at, r.length, "written", 7)) : nullptr;
      ok = ok && text && (*text = 'W') && (!unmapped || munmap(at, r.length) == 0);
      r.image_fd = -1;
      r.esi = dev;
      r.edi = out;
      r.ebp = victim;
      _exit(ok && ioctl(dev, kRing1Start, &r) == 0 ? 3 : 4);
    }
    int status = 0;
    if (unmapped) {
      bool ended = eventually([&] { return waitpid(vm_pid_, &status, WNOHANG) == vm_pid_; });
      EXPECT_TRUE(ended) << "the process ends";
      if (ended) vm_pid_ = -1;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "nothing at 0xBF000000, status " << status;
      std::ifstream in(log);
      EXPECT_EQ(in.peek(), EOF) << "the image did not run";
    } else {
      std::string text;
      EXPECT_TRUE(eventually([&] {
        std::ifstream in(log);
        std::getline(in, text);
        return text == "Written from ring 1";
      })) << text << host_.kernel_log();
      EXPECT_TRUE(eventually([&] { return waitpid(victim, &status, WNOHANG) == victim; })) << "kill reached it";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
      kill(vm_pid_, SIGKILL);
      waitpid(vm_pid_, nullptr, 0);
      vm_pid_ = -1;
    }
    if (kill(victim, SIGKILL) == 0) waitpid(victim, nullptr, 0);
  }
}

// Calls that need the process's identity are made by its native half: files
// it creates belong to its user, paths and buffers are copied both ways. The
// image also reads kernel objects the module published: a word of kernel
// memory and the process LDT through its alias.
TEST_F(VmProcess, Ring1SystemCallsRunAsTheNativeHalf) {
  std::string dir = host_.dir() + "/calls";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  std::string log = dir + "/results";
  close(open((dir + "/gone").c_str(), O_WRONLY | O_CREAT, 0666));
  constexpr uid_t kUser = 65534;
  int status = 0;
  const std::string bytes = ring1_calls(RING1_CALLS_PATH, dir, log, kUser, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit(0) of the image, status " << status;
  ASSERT_EQ(bytes.size(), 72u);
  int32_t got[18];
  std::memcpy(got, bytes.data(), sizeof got);
  EXPECT_GE(got[0], 3) << "open creates the file";
  EXPECT_EQ(got[1], 3) << "write";
  EXPECT_EQ(got[2], 0) << "close";
  EXPECT_EQ(got[3], 0) << "stat";
  EXPECT_EQ(got[4], 3) << "stat's size, in the i386 record";
  EXPECT_EQ(got[5], int32_t(kUser)) << "the file belongs to the process's user";
  EXPECT_EQ(got[6], 0) << "statfs";
  EXPECT_GT(got[7], 0) << "statfs's block size";
  EXPECT_EQ(got[8], 0) << "unlink";
  EXPECT_GE(got[9], 3) << "open for reading and writing";
  EXPECT_EQ(got[10], 0) << "ftruncate";
  EXPECT_EQ(got[11], -EFAULT) << "a path the guest cannot reach";
  EXPECT_EQ(got[12], int32_t(kUser)) << "getuid32";
  EXPECT_EQ(got[13], -EINVAL) << "a handler in the image cannot run natively";
  EXPECT_EQ(got[14], 0) << "SIG_IGN can";
  EXPECT_EQ(got[15], -ENOSYS);
  EXPECT_EQ(uint32_t(got[16]), kKernelWord) << "kernel memory at the address the module handed out";
  EXPECT_EQ(uint32_t(got[17]) & 0x00fffe00u, 0x0040b200u) << "the LDT read through its alias: a ring-1 data entry (accessed or not)";
  struct stat st {};
  ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_size, 1) << "ftruncate reached the file";
  EXPECT_NE(access((dir + "/gone").c_str(), F_OK), 0) << "unlink reached it";
}

// fcntl's lock commands carry the i386 lock record both ways (F_GETLK
// reports the test's own lock on the file), and a descriptor that is no
// device takes the terminal and FIONREAD requests of its table; others are
// refused as a plain file refuses them.
TEST_F(VmProcess, Ring1LocksAndRequestsOnPlainDescriptors) {
  std::string dir = host_.dir() + "/locking";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  std::string log = dir + "/results";
  int held = open((dir + "/locks").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 10;
  ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0);
  int status = 0;
  const std::string bytes = ring1_calls(RING1_DESCRIPTOR_CALLS_PATH, dir, log, 0, &status);
  close(held);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit(0) of the image, status " << status;
  ASSERT_EQ(bytes.size(), 64u);
  int32_t got[16];
  std::memcpy(got, bytes.data(), sizeof got);
  EXPECT_GE(got[0], 3) << "open";
  EXPECT_EQ(got[1], 0) << "F_GETLK";
  EXPECT_EQ(got[2], F_WRLCK) << "the conflicting lock's type came back in the record";
  EXPECT_EQ(got[3], getpid()) << "and its holder, the test";
  EXPECT_EQ(got[4], 10) << "and its length";
  EXPECT_TRUE(got[5] == -EAGAIN || got[5] == -EACCES) << "F_SETLK on the held range: " << got[5];
  EXPECT_EQ(got[6], 0) << "F_SETLK beside it";
  EXPECT_EQ(got[7], -EFAULT) << "a lock record the guest cannot reach";
  EXPECT_EQ(got[8], -EINVAL) << "a command beyond the lock commands";
  EXPECT_EQ(got[9], 0) << "pipe";
  EXPECT_EQ(got[10], 4) << "write to the pipe";
  EXPECT_EQ(got[11], 0) << "FIONREAD on the pipe";
  EXPECT_EQ(got[12], 4) << "the bytes waiting";
  EXPECT_EQ(got[13], -ENOTTY) << "the CD request on a plain file";
  EXPECT_EQ(got[14], -ENOTTY) << "TCGETS on a plain file";
  EXPECT_EQ(got[15], -ENOTTY) << "a request outside the table";
}

// A return to the guest with an absent CS or SS faults at the host's IRET,
// in kernel mode, on the module's gate, which turns it into a guest failure.
TEST_F(VmProcess, BadGuestCsOrSsReachesTheModulesGuestFailure) {
  start_vm(0x300);
  ASSERT_TRUE(eventually([&] { return image_[kData + 4] == 'C'; })) << host_.kernel_log();
  VmStats s = vm_stats();
  EXPECT_EQ(s.failures, 1u);
  EXPECT_EQ(s.failure_trap, 11u) << "segment not present";
  EXPECT_EQ(s.failure_error, kAbsentCode) << "the selector, as the processor reports it";
  EXPECT_EQ(s.failure_cs, kAbsentCode | 3) << "regbase holds the guest's frame";
  ASSERT_TRUE(eventually([&] { return vm_stats().halts == 1; }));
  TimerArm arm{0, 1, 0};
  ASSERT_EQ(ioctl(stats_fd_, kTimerArm, &arm), 0);
  host_.tick(2);
  ASSERT_TRUE(eventually([&] { return image_[kData + 5] == 'S'; }));
  s = vm_stats();
  EXPECT_EQ(s.failures, 2u);
  EXPECT_EQ(s.failure_trap, 12u) << "stack fault";
  EXPECT_EQ(s.failure_error, kAbsentData);
  int status = 0;
  EXPECT_EQ(waitpid(vm_pid_, &status, WNOHANG), 0) << "no signal ended the process";
}

// Exceptions no gate of the module takes end the process as Linux would.
TEST_F(VmProcess, UnresolvedExceptionsKillTheProcessWithLinuxSignals) {
  const struct {
    const char* what;
    uint16_t ip;
    int signal;
  } cases[] = {
      {"a write beyond every mapping", 0x100, SIGSEGV},
      {"a divide error", 0x200, SIGFPE},
      {"an unmasked invalid operation on the host's coprocessor-error gate", 0x580, SIGFPE},
  };
  for (const auto& k : cases) {
    uint32_t exits = stats().exit_hooks;
    start_vm(k.ip);
    int status = 0;
    ASSERT_EQ(waitpid(vm_pid_, &status, 0), vm_pid_) << k.what;
    vm_pid_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signal) << k.what << " status " << status;
    EXPECT_TRUE(eventually([&] { return stats().exit_hooks == exits + 1; })) << k.what;
  }
}

// Before the module names an emulator code selector, INT 0x80 serves only
// code outside the guest: a virtual-8086 guest (IOPL 3, so the INT reaches
// the host's gate) and the ring-1 image started at ring 3 are refused with
// #GP(0x402) at the instruction, which the host's handler makes SIGSEGV; the
// same image at ring 1 makes its calls (the tests above).
TEST_F(VmProcess, TheGuestsInt80IsRefusedBeforeTheEmulatorIsNamed) {
  start_vm(0x400, 3);
  int status = 0;
  // Served, the guest would spin on after storing the answer.
  ASSERT_TRUE(eventually([&] { return waitpid(vm_pid_, &status, WNOHANG) == vm_pid_; }))
      << "the guest goes on, answer " << uint32_t(image_[kData + 8] | image_[kData + 9] << 8);
  vm_pid_ = -1;
  uint32_t answer = uint32_t(image_[kData + 8] | image_[kData + 9] << 8);
  EXPECT_EQ(answer, 0u) << "getpid served to the virtual-8086 guest";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
  VmStats s = vm_stats();
  EXPECT_EQ(s.host_gps, 1u);
  EXPECT_EQ(s.host_gp_error, 0x402u) << "the gate's own fault";

  std::string log = host_.dir() + "/ring3.log";
  uint32_t pokes = stats().pokes;
  start_ring_image(RING1_IMAGE_PATH, log, 0, 3);
  // Served, the image would poke the module, write its log and pause.
  ASSERT_TRUE(eventually([&] { return waitpid(vm_pid_, &status, WNOHANG) == vm_pid_; }));
  vm_pid_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
  EXPECT_EQ(stats().pokes, pokes) << "the ioctl served to ring 3";
  std::ifstream in(log);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "");
  s = vm_stats();
  EXPECT_EQ(s.host_gps, 2u);
  EXPECT_EQ(s.host_gp_error, 0x402u);
}

// A virtual machine process places entries in its own part of the GDT below
// index 128, and its ring-3 code loads them natively: the image's DS load
// and read pass and its system call is the fault that ends it. A selector
// the process did not place faults at the load.
TEST_F(VmProcess, ARing3GuestLoadsTheGdtEntriesItsProcessPlaced) {
  const struct {
    uint32_t placed, loaded, fault_error;
  } rows[] = {{0x10, 0x13, 0x402}, {0x3f8, 0x3fb, 0x402}, {0x10, 0x1b, 0x18}};
  uint32_t gps = vm_stats().host_gps;
  for (const auto& r : rows) {
    start_ring_image(GDT_LOAD_PATH, host_.dir() + "/gdt.log", int32_t(r.loaded), 3, r.placed);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(vm_pid_, &status, WNOHANG) == vm_pid_; })) << host_.kernel_log();
    vm_pid_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    VmStats s = vm_stats();
    EXPECT_EQ(s.host_gps, ++gps);
    EXPECT_EQ(s.host_gp_error, r.fault_error) << std::hex << r.placed << " " << r.loaded;
  }
}

// A guest given the coprocessor: the usual detection finds it initialised
// and its arithmetic lands in guest memory; its first coprocessor
// instruction took #NM, which the host answered.
TEST_F(VmProcess, GuestDetectsTheCoprocessorAndComputes) {
  start_vm(0x440);
  ASSERT_TRUE(eventually([&] { return image_[kData + 0x40] == 'F'; })) << host_.kernel_log();
  EXPECT_EQ(word_at(kData + 0x42), 0) << "FNSTSW after FNINIT";
  EXPECT_EQ(word_at(kData + 0x44), 0x037f) << "FNSTCW after FNINIT";
  EXPECT_EQ(double_at(kData + 0x48), std::sqrt(6.0));
  EXPECT_EQ(word_at(kData + 0x50), 143) << "1000 / 7 rounded to nearest";
  EXPECT_EQ(vm_stats().nm_traps, 1u);
}

// An unmasked zero divide: the FWAIT after it raises #MF on the module's
// gate, which reads the status word through the host and clears it.
TEST_F(VmProcess, CoprocessorErrorReachesTheGateWithItsStatusWord) {
  start_vm(0x500);
  ASSERT_TRUE(eventually([&] { return image_[kData + 0x52] == 'M'; })) << host_.kernel_log();
  VmStats s = vm_stats();
  EXPECT_EQ(s.mf_traps, 1u);
  EXPECT_EQ(s.fpu_status, 0xb084u) << "B, TOP 6, ES, ZE";
  EXPECT_EQ(s.fpu_status_cleared, 0x3000u) << "TOP stays";
}

// While one guest sleeps with values in its coprocessor registers another
// process takes the coprocessor (#NM); back on the processor, the first one's
// next instruction takes #NM again, the host gives the coprocessor back, and
// its registers are as it left them.
TEST_F(VmProcess, CoprocessorRegistersSurviveAnotherProcessUsingIt) {
  start_vm(0x600);
  ASSERT_TRUE(eventually([&] { return vm_stats().halts == 1; })) << host_.kernel_log();
  EXPECT_EQ(vm_stats().nm_traps, 1u) << "its first coprocessor instruction";
  pid_t other = spawn_vm(0x440);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(eventually([&] { return image_[kData + 0x40] == 'F'; })) << host_.kernel_log();
  EXPECT_EQ(vm_stats().nm_traps, 2u) << "the other process's first coprocessor instruction";
  TimerArm arm{0, 1, 0};
  ASSERT_EQ(ioctl(stats_fd_, kTimerArm, &arm), 0);
  host_.tick(2);
  EXPECT_TRUE(eventually([&] { return image_[kData + 0x68] == 'T'; })) << host_.kernel_log();
  EXPECT_EQ(vm_stats().nm_traps, 3u) << "the coprocessor given back";
  EXPECT_EQ(double_at(kData + 0x58), 3.141592653589793);
  EXPECT_EQ(double_at(kData + 0x60), 1.0);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

}  // namespace
