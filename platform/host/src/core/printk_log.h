// The kernel log file.
#pragma once

#include <hk/printk.h>

#include <string>

namespace hk {
// Opens (appends to) the kernel log; false when it cannot be opened.
bool printk_open(const std::string& path);
}  // namespace hk
