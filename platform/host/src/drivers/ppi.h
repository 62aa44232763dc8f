// The registry of host-side drivers that answer GETPPIFUNC (screen) and
// GETKBPPIFUNC (keyboard) on terminals.
#pragma once

#include <cstdint>
#include <string>

namespace hk {

struct PpiRecord {
  uint32_t magic, function, data;
};
static_assert(sizeof(PpiRecord) == 12, "host-side driver record");

// Gives terminals the built-in driver named for the kind ("screen" or
// "keyboard"), with its data word; -EINVAL for an unknown kind or driver.
int ppi_register(const std::string& kind, const std::string& driver, uint32_t data);
// The record for a request on the descriptor: 0, or -ENOTTY when it is no
// terminal or no driver serves the kind.
int ppi_query(int fd, uint32_t request, PpiRecord* record);

}  // namespace hk
