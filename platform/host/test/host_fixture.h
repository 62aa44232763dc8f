// A host kernel of the tests' own: socket, device root and log in a fresh
// temporary directory, stepped jiffies, the test module loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace hktest {

struct CommandResult {
  int status = -1;     // exit status, -1 when it did not exit
  std::string output;  // stdout and stderr
};

class HostKernel {
 public:
  HostKernel();
  ~HostKernel();
  HostKernel(const HostKernel&) = delete;
  HostKernel& operator=(const HostKernel&) = delete;

  // Starts the host kernel (jiffies stepped by the tests, or ticking at
  // 100 Hz) with any further start options; false when it does not come up.
  bool start(bool stepped = true, const std::vector<std::string>& options = {});
  void stop();
  // Runs "hostkernel ARGS..." against this host kernel.
  CommandResult command(const std::vector<std::string>& args) const;
  bool load_test_module() const;
  // Steps jiffies; answers the new value.
  unsigned long tick(unsigned n) const;
  // A node file under the device root naming driver and minor.
  std::string node(const std::string& name, const std::string& driver, unsigned minor, mode_t mode = 0666) const;
  std::string kernel_log() const;
  const std::string& dir() const { return dir_; }
  // Points this process's libsys (and its children) at this host kernel.
  void use() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// A guest memory image at path: bytes long, the code file at load; mapped
// read-only for watching the guest's writes. nullptr when any step fails.
volatile unsigned char* make_guest_image(const std::string& path, const char* code_path, uint32_t bytes,
                                         uint32_t load);

// Runs fn in a child process; answers its exit status (-1 when killed).
int in_child(const std::function<int()>& fn);
// Polls cond every millisecond for up to five seconds.
bool eventually(const std::function<bool()>& cond);

}  // namespace hktest
