// The host layer of the native test programs: guest memory in a buffer
// (linear and physical addresses name the same bytes, with a second window
// of linear memory high up), port traffic, kernel
// functions and vm86 requests recorded and answered from a script, a host
// LDT and kernel flags word of the test's own, a scripted CPUID.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <sysdev.h>

#include "descriptors/segment_cache.h"

namespace script {

struct PortAccess {
  bool out;
  int size;  // 1 or 2
  uint16_t port;
  uint32_t value;
  bool operator==(const PortAccess& o) const {
    return out == o.out && size == o.size && port == o.port && value == o.value;
  }
};

// A second window of guest linear memory, over the code range of the
// Windows 9x kernel.
constexpr uint32_t kHighWindow = 0x9ff70000, kHighWindowSize = 0x10000;

struct Host {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x120000);
  std::vector<uint8_t> high = std::vector<uint8_t>(kHighWindowSize);
  std::vector<PortAccess> ports;
  std::map<uint16_t, std::deque<uint32_t>> port_answers;  // in-port values, 0 when none left
  std::function<void(uint16_t port)> before_in;            // run before an in is answered
  std::vector<uint32_t> kernel_functions;
  uint32_t kernel_answer = 0;
  std::vector<sysCallT> requests;
  std::vector<int> request_fds;
  // The answer to a request (the block's pointers are this process's addresses); 0 by default.
  std::function<int32_t(sysCallT&)> answer;
  std::array<uint64_t, 8192> ldt{};
  uint32_t kernel_vflags = 0;
  int fs_gs_zeroed = 0;
  std::vector<uint16_t> fpu_status;
  bool have_cpuid = true;
  std::map<uint32_t, std::array<uint32_t, 4>> cpuid;
  std::vector<uint32_t> cpuid_asked;
  bool stack_at_floor = false;             // what emStackAtFloor answers
  // The CD request: the blocks as they came, and the answer (it may change the block).
  std::vector<std::array<uint32_t, 4>> cd_blocks;
  std::function<int32_t(int fd, uint32_t* block)> cd_answer;
};

// The layer's state; reset() starts a fresh one.
Host& host();
void reset();

}  // namespace script
