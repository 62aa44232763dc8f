// The keyboard node as keyterm uses it: scan-code bytes by write(), and two
// requests. The node's queue takes 64 codes; after VIOC_KBD_ATTACH a write
// that does not fit ends with EIO instead of waiting.
#pragma once

#include <cstdint>

constexpr unsigned long VIOC_KBD_ATTACH = 0x4D04;   // no argument
constexpr unsigned long VIOC_GETCODEPAGE = 0x4D22;  // kbdCodepageRequest

// The node finds the session by the id of its server process (dos).
struct kbdCodepageRequest {
  uint32_t task_id;   // in: dos's process id
  uint16_t codepage;  // out: the guest's code page
  uint16_t spare;
};
static_assert(sizeof(kbdCodepageRequest) == 8, "the code-page request is 8 bytes");
