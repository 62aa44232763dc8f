// The host kernel's socket: one channel per process, one request at a time.
#pragma once

#include <string>

namespace hk {

struct ServerConfig {
  std::string socket_path;
  bool stepped_jiffies = false;
};

// Listens and serves for ever; ready_fd (if >= 0) gets one byte once listening.
// Answers only when the socket cannot be set up.
int server_run(const ServerConfig& config, int ready_fd);

}  // namespace hk
