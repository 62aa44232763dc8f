// Requests of the scripted display node "vdspscript", the test form of a
// session's display node: minor 0 is the node a display program reads, minor
// 1 the test's side that scripts its records and reads what the program did,
// minor 2 a stand-in for the kernel module's generic node, which the display
// program opens at start and does not use.
#pragma once

#include <cstdint>

namespace vdspscript {

constexpr unsigned kDisplayMinor = 0, kControlMinor = 1, kGenericMinor = 2;
constexpr unsigned kRecordSize = 52;
constexpr uint32_t kDirtyBits = 0x1ffff;  // pages and cursor
constexpr uint32_t kVmWaits = 0x100000;

// Requests of the control side.
enum Request : unsigned {
  kPost = 1,    // in: Post; answers the reads so far
  kMode = 2,    // arg: Mode
  kLog = 3,     // out: Log
  kResume = 4,  // a reader held in VIOC_RELEASE_WAIT goes on
};

enum Mode : unsigned {
  kNormal = 0,
  kEmptyWakes = 1,   // VIOC_WAIT_DIRTY returns at once with nothing dirty (the session has ended)
  kGone = 2,         // read fails with ENXIO, the requests with EBADF (the adapter has shut down)
  kHoldRelease = 3,  // VIOC_RELEASE_WAIT waits for kResume
};

// A record for the reader: its code page and CRTC registers replace the
// live record's, its flags are added (kVmWaits: the machine waits).
struct Post {
  uint8_t record[kRecordSize];
};

enum Event : uint32_t {
  kRead = 1,         // flags: those the reader got
  kWaitBegin = 2,    // VIOC_WAIT_DIRTY entered
  kWaitEnd = 3,      // ... returned with something dirty (or at once in kEmptyWakes)
  kWaitSignal = 4,   // ... ended by a signal
  kRelease = 5,      // VIOC_RELEASE_WAIT
};

struct Entry {
  uint32_t event, flags;
};

constexpr unsigned kLogMax = 2048;
struct Log {
  uint32_t count;    // entries kept (the first kLogMax)
  uint32_t reads;    // reads in all
  uint32_t waiting;  // a reader is in VIOC_WAIT_DIRTY now
  uint32_t held;     // a reader is held in VIOC_RELEASE_WAIT now
  Entry entries[kLogMax];
};

}  // namespace vdspscript
