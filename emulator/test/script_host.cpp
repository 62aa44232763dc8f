/*
 * Plays the host layer for the emulator: guest memory, ports, kernel requests and LDT entries are
 * all served from one Host object, which also records many of the calls. A test sets its answers
 * first, runs emulator code, then reads the records. Because reset replaces the whole object,
 * references taken from host() earlier are dead afterwards.
 */
#include "script_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_layer.h"

namespace script {

namespace {
Host* current = new Host;

uint32_t answer_in(uint16_t port) {
  // The hook runs before the queue is looked at, so it can still supply the answer to this very
  // read.
  if (current->before_in) current->before_in(port);
  auto& queue = current->port_answers[port];
  if (queue.empty()) return 0;
  uint32_t v = queue.front();
  queue.pop_front();
  return v;
}
}  // namespace

Host& host() { return *current; }

void reset() {
  delete current;
  current = new Host;
}

}  // namespace script

using script::host;

uint8_t* guestLinear(uint32_t linear) {
  // Unsigned subtraction wraps for addresses below the window, so one comparison checks both ends.
  if (linear - script::kHighWindow < script::kHighWindowSize) return host().high.data() + (linear - script::kHighWindow);
  if (linear >= host().memory.size()) {
    std::fprintf(stderr, "guest address %#x is outside the test's guest memory\n", linear);
    std::abort();
  }
  return host().memory.data() + linear;
}

// Linear and physical addresses reach the same bytes, with no paging in between.
uint8_t* guestPhysical(uint32_t physical) { return guestLinear(physical); }

void outb(uint16_t port, uint8_t value) { host().ports.push_back({true, 1, port, value}); }
void outw(uint16_t port, uint16_t value) { host().ports.push_back({true, 2, port, value}); }
uint8_t inb(uint16_t port) {
  // The answer is cut to the port's width: a queued 0x1234 reads as 0x34 here and whole through
  // inw.
  uint8_t v = uint8_t(script::answer_in(port));
  host().ports.push_back({false, 1, port, v});
  return v;
}
uint16_t inw(uint16_t port) {
  uint16_t v = uint16_t(script::answer_in(port));
  host().ports.push_back({false, 2, port, v});
  return v;
}

uint32_t emKernelFunction(uint32_t function) {
  host().kernel_functions.push_back(function);
  return host().kernel_answer;
}

int32_t emVm86Request(int fd, sysCallT* block) {
  host().requests.push_back(*block);
  host().request_fds.push_back(fd);
  return host().answer ? host().answer(*block) : 0;
}

int32_t emCdRequest(int fd, uint32_t block[4]) {
  // Recorded before cd_answer runs, since that gets the caller's own block and may write into it.
  host().cd_blocks.push_back({block[0], block[1], block[2], block[3]});
  return host().cd_answer ? host().cd_answer(fd, block) : 0;
}

void emPutLdtEntry(const void* source, uint32_t index) { std::memcpy(&host().ldt.at(index), source, 8); }
void emGetLdtEntry(void* destination, uint32_t index) { std::memcpy(destination, &host().ldt.at(index), 8); }
uint32_t wnGetKernVflags() { return host().kernel_vflags; }
bool emStackAtFloor() { return host().stack_at_floor; }
void emZeroFsGs() { ++host().fs_gs_zeroed; }
void emSetFpuStatus(uint16_t status) { host().fpu_status.push_back(status); }

int wnCPUID(uint32_t leaf, uint32_t out[4]) {
  // The leaf is recorded even when CPUID is absent, where out stays untouched and 0 is returned; a
  // leaf with no entry gives four zeros and 1.
  host().cpuid_asked.push_back(leaf);
  if (!host().have_cpuid) return 0;
  auto it = host().cpuid.find(leaf);
  std::array<uint32_t, 4> v = it == host().cpuid.end() ? std::array<uint32_t, 4>{} : it->second;
  std::memcpy(out, v.data(), sizeof v);
  return 1;
}
