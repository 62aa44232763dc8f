// The registry of host-side drivers: those that answer GETPPIFUNC (screen)
// and GETKBPPIFUNC (keyboard) on terminals, and the host kernel's own.
#pragma once

#include <hk/ppi.h>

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
// A driver of the host kernel's own (its nodes answer GETPPIFUNC): the handle
// that names it from now on.
uint32_t ppi_add_host_driver(hk_ppi_fn fn);

}  // namespace hk
