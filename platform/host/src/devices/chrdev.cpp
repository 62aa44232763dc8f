/*
 * Keeps the registered character devices in a map by major number, which drivers fill and empty
 * through the exported calls. Registration refuses a major or a name already in use, so either one
 * identifies a single device.
 */
#include "chrdev.h"

#include <hk/printk.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "modules.h"
#include "core/inject.h"

namespace hk {

namespace {
constexpr unsigned kMaxChrdev = 255;
std::map<unsigned, Chrdev> g_chrdevs;
}  // namespace

// The pointer stays good while other devices come and go, since map nodes do not move, but not
// once this device is erased.
Chrdev* chrdev_by_name(const std::string& name) {
  for (auto& [major, dev] : g_chrdevs)
    if (dev.name == name) return &dev;
  return nullptr;
}

unsigned chrdev_drop_module(Module* module) {
  unsigned dropped = 0;
  for (auto it = g_chrdevs.begin(); it != g_chrdevs.end();) {
    if (it->second.owner == module) {
      it = g_chrdevs.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}

}  // namespace hk

using namespace hk;

extern "C" {

// Accepts majors 1 to 254, and 0 to ask for a free one: with 254 taken, 253 is tried next.
int register_chrdev(unsigned int major, const char* name, const file_operations* fops) {
  if (!name || !*name || !fops || major >= kMaxChrdev) return -EINVAL;
  if (inject_fail("register_chrdev")) return -EBUSY;
  if (major == 0) {
    // Dynamic majors are handed out from the top down.
    for (major = kMaxChrdev - 1; major > 0 && g_chrdevs.count(major); --major) {
    }
    if (major == 0) return -EBUSY;
  } else if (g_chrdevs.count(major)) {
    return -EBUSY;
  }
  if (chrdev_by_name(name)) return -EBUSY;
  Chrdev dev;
  dev.major = major;
  dev.name = name;
  dev.fops = fops;
  // Outside a module load the owner is looked up from the address of the fops table.
  dev.owner = module_loading() ? module_loading() : module_at(reinterpret_cast<uintptr_t>(fops));
  g_chrdevs[major] = dev;
  return int(major);
}

int unregister_chrdev(unsigned int major, const char* name) {
  auto it = g_chrdevs.find(major);
  if (it == g_chrdevs.end() || !name || it->second.name != name) return -EINVAL;
  g_chrdevs.erase(it);
  return 0;
}

}  // extern "C"
