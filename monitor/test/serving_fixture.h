// The state the server loop serves a guest from, shared by the tests that
// pass packets: the guest memory view over `memory`, the fake packet device,
// the character-set tables, the lock segment, the descriptor table and the
// version cache. Fatal test failures in start_serving are the caller's.
#pragma once

#include <cstdint>
#include <vector>

void start_serving(std::vector<uint8_t> &memory, uint32_t size);
void stop_serving();
