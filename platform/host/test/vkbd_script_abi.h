// Requests of the recording keyboard node "vkbdscript", the test form of a
// session's keyboard node: minor 0 is the node a keyboard reader writes scan
// codes to, minor 1 the test's side that chooses how writes are answered and
// reads what the reader wrote and asked, minor 2 a stand-in for the kernel
// module's generic node, which the reader opens at start and does not use.
#pragma once

#include <cstdint>

namespace vkbdscript {

constexpr unsigned kKeyboardMinor = 0, kControlMinor = 1, kGenericMinor = 2;
constexpr unsigned kKbdAttach = 0x4d04, kGetCodePage = 0x4d22;

// Requests of the control side.
enum Request : unsigned {
  kLog = 1,      // out: Log
  kMode = 2,     // arg: Mode
  kAllow = 3,    // arg: bytes kRefuse still takes before it refuses
  kSetPage = 4,  // arg: the code page VIOC_GETCODEPAGE answers
  kClear = 5,    // forgets what was written and asked
};

// How writes are answered.
enum Mode : unsigned {
  kTake = 0,       // every byte taken
  kRefuse = 1,     // the allowance taken, then EIO (the bytes before the refused one stay taken)
  kZero = 2,       // nothing taken, the write answers 0
  kPartial = 3,    // at most kPartialBytes taken per write
  kEintrOnce = 4,  // the next write ends with EINTR, then kTake
  kBadf = 5,       // EBADF
  kNoSession = 6,  // writes taken; VIOC_GETCODEPAGE answers ESRCH
};
constexpr unsigned kPartialBytes = 3;

constexpr unsigned kLogMax = 8192;
struct Log {
  uint32_t count;          // bytes taken (the first kLogMax kept)
  uint32_t writes;         // write calls
  uint32_t failed;         // writes that took nothing or failed
  uint32_t attaches;       // VIOC_KBD_ATTACH requests
  uint32_t page_requests;  // VIOC_GETCODEPAGE requests
  uint32_t page_task;      // the id the last one asked for
  uint8_t bytes[kLogMax];
};

// VIOC_GETCODEPAGE's block, as the keyboard reader fills it.
struct CodePageRequest {
  uint32_t task_id;
  uint16_t codepage;
  uint16_t spare;
};

}  // namespace vkbdscript
