// A process of the test that performs system-device requests when told to,
// so that a scenario can hold several processes, each with its own identity,
// open nodes and binding, in a known order.
#pragma once

#include <sysdev.h>

#include <string>
#include <sys/types.h>

namespace kt {

struct Answer {
  int ret = -1;
  int err = 0;
  // The ioctl's value on success, else -errno.
  int value() const { return ret >= 0 ? ret : -err; }
};

class Actor {
 public:
  // uid 0 keeps the test's root identity.
  explicit Actor(unsigned uid);
  ~Actor();
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // The request library's own opens; the descriptor becomes the actor's.
  Answer open_session();  // next free session node; answers its slot
  Answer open_generic();
  Answer open_path(const std::string& path);
  // vm86 command on the actor's descriptor, through its request block.
  Answer call(uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0);
  // ioctl(descriptor, request, argument) with the argument as given.
  Answer raw_ioctl(unsigned long request, unsigned long argument);
  Answer mmap_at(unsigned long offset);
  Answer close_node();
  // Marks the actor as a virtual-machine process through the host's test module.
  Answer mark_vm();
  // A descriptor the actor inherited becomes its own.
  Answer adopt(int fd);
  // Opens the memory image and maps it where a session's processes see it; answers the descriptor.
  Answer map_image(const std::string& path);
  // Makes this actor, bound to the session's node, its virtual machine
  // process: PREPVMPROC, MAKEVMPROC, the image mapped and registered, the
  // clock attached through "vclk" with the request, the session node again.
  // "" or what failed.
  std::string make_machine(int node, uint32_t slot, const std::string& image, uint32_t bytes,
                           const uint32_t* clock_request);
  // Starts a call or an ioctl and returns at once; wait() collects its answer
  // (ETIMEDOUT when none came within the time; it is still to come).
  void start_call(uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0);
  void start_ioctl(unsigned long request, unsigned long argument);
  Answer wait(int timeout_ms = 10000);
  // The actor catches SIGUSR1, so the signal ends a sleeping request.
  pid_t pid() const { return pid_; }

  struct Request;

 private:
  Answer send(const Request& r, bool wait_answer = true);
  int sock_ = -1;
  pid_t pid_ = -1;
};

}  // namespace kt
