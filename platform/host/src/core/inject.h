// Failure injection for tests: a named service lets `pass` calls succeed,
// then fails the next `fail` calls.
#pragma once

#include <string>

namespace hk {

// Names: "kmalloc", "pages", "register_chrdev", "nxe_wait".
bool inject_known(const std::string& name);
void inject_arm(const std::string& name, unsigned pass, unsigned fail);
// True when this call of the service must fail (kernel lock held).
bool inject_fail(const char* name);

}  // namespace hk
