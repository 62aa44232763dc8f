// A host kernel of the test's own, with vxlmod loaded and the module's node
// files under the system's device root. Tests using it run isolated, so the
// device root is private to them.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace kt {

constexpr const char* kDevRoot = "/var/daxholm/vxldev";

class HostKernel {
 public:
  HostKernel();
  ~HostKernel();
  HostKernel(const HostKernel&) = delete;
  HostKernel& operator=(const HostKernel&) = delete;

  // Starts it, with more options of "hostkernel start" when given.
  bool start(const std::vector<std::string>& options = {});
  // Starts it with TZ set to zone, or without TZ when zone is null.
  bool start_in_zone(const char* zone);
  // A file of this host kernel's own directory (sockets, logs).
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // "hostkernel ARGS..." against this host kernel; answers the exit status
  // (and what it printed, when output is given).
  int command(const std::vector<std::string>& args, std::string* output = nullptr) const;
  int insmod(const std::vector<std::string>& parameters = {}) const;
  int rmmod() const;
  // Loads the host's test module (it marks processes as virtual machines).
  bool load_test_module() const;
  std::string kernel_log() const;
  // Occurrences of text in the kernel log now.
  int log_count(const std::string& text) const;
  // Polls until the kernel log holds text `times` times (five seconds at most).
  bool log_shows(const std::string& text, int times = 1) const;
  // A node file under the device root: "DRIVER MINOR", mode 0666.
  static void node(const std::string& name, const char* driver, unsigned minor);

 private:
  bool launch(bool set_zone, const char* zone, const std::vector<std::string>& options);
  std::string dir_;
  pid_t pid_ = -1;
};

// Session node "vxlsys/vxl<minor>".
std::string session_node(unsigned minor);
std::string generic_node();

}  // namespace kt
