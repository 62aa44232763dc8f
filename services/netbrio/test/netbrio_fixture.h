// A netbrio of the test's own: a child process serving a socketpair in place
// of the packet device and a memory image file the test fills and reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "netbrio_abi.h"

constexpr uint32_t kGuestBytes = 0x40000;
constexpr uint32_t kBlockAt = 0x1000;
constexpr uint32_t kScratchAt = 0x2000;  // buffers and region descriptors from here up

// One slot of a call: a value, or the guest address of an edds and its kind.
struct Arg {
  uint32_t value;
  uint32_t kind;
};
inline Arg val(uint32_t v) { return {v, PARM_VAL}; }
inline Arg in(uint32_t edds_at) { return {edds_at, 3}; }
inline Arg out(uint32_t edds_at) { return {edds_at, PARM_OUT}; }

struct CallResult {
  int16_t result;
  uint32_t error;
};
struct Event {
  uint8_t bits;
  uint16_t socket;
};

struct Netbrio {
  pid_t pid = -1;
  int guest_end = -1;  // the test's end of the device
  int image_fd = -1;
  uint8_t *mem = nullptr;
  uint32_t next_free = kScratchAt;
  std::deque<Event> events;  // events that came while waiting for an acknowledgement

  // Starts netbrio with the command line the monitor builds (argument n in
  // argv[n + 1]); block offset and argument count as given.
  bool start(uint32_t block_at = kBlockAt, int argc_limit = 11, const char *slot_text = "3");
  // start() and its NETBRIO_UP.
  bool start_up();
  // The same with the call block's offset given as text.
  bool start_with_block_text(const char *block_text);
  std::string log_path;  // NETBRIO_LOG's file, all mask bits
  bool start_args(const std::string &block, int argc_limit, const char *slot_text);
  // Ends it (SIGKILL unless it ended) and answers its wait status.
  int stop();
  ~Netbrio();

  // Guest memory: len bytes of scratch (zeroed, or a copy of data).
  uint32_t alloc(uint32_t len, const void *data = nullptr);
  // An edds of its own regions; region_size 0 means their sizes added up.
  uint32_t edds(const std::vector<std::pair<uint32_t, uint32_t>> &regions, uint32_t region_size = 0);
  // A buffer of len bytes (a copy of data) in `pieces` separate regions; its edds.
  uint32_t buffer(uint32_t len, const void *data = nullptr, int pieces = 1);
  uint32_t text(const std::string &s, int pieces = 1) { return buffer(uint32_t(s.size() + 1), s.c_str(), pieces); }
  uint32_t word(uint32_t v) { return buffer(4, &v); }
  // The bytes of the buffer of an edds, in region order.
  std::vector<uint8_t> bytes(uint32_t edds_at);
  uint32_t word_at(uint32_t edds_at);
  // An Internet address of 127.0.0.1:port.
  uint32_t inet(uint16_t port, int pieces = 1);

  // Writes the block, sends the command byte and waits for the acknowledgement.
  CallResult call(uint32_t number, const std::vector<Arg> &args, Arg ret = val(0), uint32_t count = 0);
  // The next response word from netbrio (false after 5 s or at its end).
  bool response(NetbrioResponse *r, int timeout_ms = 5000);
  // Waits for an event on the socket with the bits; false after 5 s.
  bool event(uint16_t socket, uint8_t bits, int timeout_ms = 5000);
  // The descriptors open in netbrio.
  std::vector<int> open_fds();
};

// A program started by the test with its standard output on a pipe: it
// prints "ready" once it serves.
struct Peer {
  pid_t pid = -1;
  bool start(const std::vector<std::string> &argv, const std::string &input = "", bool wait_ready = true);
  int wait();
  ~Peer();
};
std::string peer_script();
