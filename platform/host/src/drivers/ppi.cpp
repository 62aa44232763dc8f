/*
 * Hands out handles for driver functions and turns them back into functions. Terminals use one
 * slot per kind, filled by ppi_register and reported by ppi_query; the host's own drivers are
 * appended to a list. Both draw from one counter, so hk_ppi_function can search them in turn
 * without a clash.
 */
#include "ppi.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace hk {

namespace {

constexpr uint32_t kGetPpiFunc = 0x4d0a, kGetKbPpiFunc = 0x4d0b;

// A terminal without hardware behind it: every request is taken and nothing is done.
int plain_terminal(unsigned long, int, unsigned long, unsigned long, unsigned long) { return 1; }

const struct {
  const char* name;
  hk_ppi_fn fn;
} kDrivers[] = {{"terminal", plain_terminal}};

struct Registration {
  hk_ppi_fn fn = nullptr;
  uint32_t handle = 0;
  uint32_t data = 0;
};

enum Kind { kScreen, kKeyboard, kKinds };
const char* const kKindNames[kKinds] = {"screen", "keyboard"};
Registration g_registered[kKinds];
std::vector<Registration> g_host_drivers;
uint32_t g_next_handle = 0x70700001;  // handles name nothing outside this table

}  // namespace

int ppi_register(const std::string& kind, const std::string& driver, uint32_t data) {
  for (int k = 0; k < kKinds; ++k) {
    if (kind != kKindNames[k]) continue;
    for (const auto& d : kDrivers)
      if (driver == d.name) {
        // Registering a kind again replaces its slot under a new handle, and the old handle then
        // finds nothing.
        g_registered[k] = Registration{d.fn, g_next_handle++, data};
        return 0;
      }
  }
  return -EINVAL;
}

int ppi_query(int fd, uint32_t request, PpiRecord* record) {
  if (request != kGetPpiFunc && request != kGetKbPpiFunc) return -EINVAL;
  const Registration& r = g_registered[request == kGetPpiFunc ? kScreen : kKeyboard];
  // A null function marks a kind that was not registered; it gets the same answer as a descriptor
  // that is no terminal.
  if (!r.fn || !isatty(fd)) return -ENOTTY;
  *record = PpiRecord{HK_PPI_MAGIC, r.handle, r.data};
  return 0;
}

uint32_t ppi_add_host_driver(hk_ppi_fn fn) {
  g_host_drivers.push_back(Registration{fn, g_next_handle++, 0});
  return g_host_drivers.back().handle;
}

}  // namespace hk

using namespace hk;

extern "C" hk_ppi_fn hk_ppi_function(u32 handle) {
  for (const Registration& r : g_registered)
    if (r.fn && r.handle == handle) return r.fn;
  for (const Registration& r : g_host_drivers)
    if (r.handle == handle) return r.fn;
  return nullptr;
}
