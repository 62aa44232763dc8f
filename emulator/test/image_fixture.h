// What the image's link gives the emulator, for native test programs: the
// parameter block, the bounds of the initialised data and of the heap, the
// trap-gate stubs' addresses, and the fixed frame's pages at 0xBF001000-
// 0xBF002FFF (mapped before any test runs), so code that uses the fixed
// register addresses runs unchanged.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "runtime/jump.h"
#include "startup/entry_frame.h"

namespace fixture {

// Each of lines found in text, in their order.
template <class Lines>
void expect_in_order(const std::string& text, const Lines& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = text.find(l, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << l << "\n" << text;
    if (found != std::string::npos) at = found + l.size();
  }
}

constexpr uint32_t kHeapBytes = 0x100000;

// The test layer's resume stub keeps the frame it was handed and jumps back
// to the resume point: resumed(body) runs body and tells whether it resumed
// the guest (resumed_frame then holds the frame).
extern emrt::JumpBuffer resume_point;
extern bool resume_armed;
extern EmEntryFrame resumed_frame;
template <class F>
bool resumed(F body) {
  if (emSetjmp(&resume_point)) return true;
  resume_armed = true;
  body();
  resume_armed = false;
  return false;
}

// The test's heap: its floor and the limit EndEmBrkP starts with.
uint32_t heap_floor();
uint32_t heap_limit();

// A fresh emulator state for each test: the script host, the log closed, the
// parameter block cleared (size 272, no session node), the frame zeroed, the
// heap's break at its floor. log_path() names a log file in a private
// directory that the test may open.
class Emulator : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  std::string log_path() const { return dir_ + "/em.log"; }
  std::string dir() const { return dir_; }
  // The log's bytes so far (flushed first).
  std::string log_text();
  EmEntryFrame& frame() { return emFixedFrame(); }

 private:
  std::string dir_;
};

}  // namespace fixture
