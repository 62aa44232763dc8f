/*
 * Counts down armed failures for a fixed table of named services; a name outside it is ignored and
 * makes no call fail.
 */
#include "inject.h"

#include <cstring>

namespace hk {

namespace {

struct Injection {
  const char* name;
  unsigned pass;
  unsigned fail;
};

Injection g_injections[] = {
    {"kmalloc", 0, 0},
    {"pages", 0, 0},
    {"register_chrdev", 0, 0},
    {"nxe_wait", 0, 0},
};

Injection* find(const char* name) {
  for (Injection& i : g_injections)
    if (std::strcmp(i.name, name) == 0) return &i;
  return nullptr;
}

}  // namespace

bool inject_known(const std::string& name) { return find(name.c_str()) != nullptr; }

void inject_arm(const std::string& name, unsigned pass, unsigned fail) {
  if (Injection* i = find(name.c_str())) {
    i->pass = pass;
    i->fail = fail;
  }
}

// After arming pass 2 and fail 1, two calls get false, the third true, and later ones false until
// the next arming.
bool inject_fail(const char* name) {
  Injection* i = find(name);
  if (!i || i->fail == 0) return false;
  if (i->pass > 0) {
    --i->pass;
    return false;
  }
  --i->fail;
  return true;
}

}  // namespace hk
