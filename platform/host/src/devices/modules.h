// Loading and unloading modules (shared objects with init_module/cleanup_module).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hk {

struct Module {
  std::string name;
  void* handle = nullptr;
  void (*cleanup)() = nullptr;
  unsigned open_files = 0;     // open files of the module's devices
  uintptr_t begin = 0, end = 0;  // where the object is mapped
};

// The module whose init_module runs now, or null (kernel lock held).
Module* module_loading();
// The module whose object holds address, or null.
Module* module_at(uintptr_t address);
// Kernel lock held throughout. Answers 0 or a negative errno (init_module's own result among them).
int module_load(const std::string& path, const std::vector<std::string>& args);
int module_unload(const std::string& name);
void module_unload_all();
// The address of a symbol of the first loaded module that defines it, or null.
void* module_symbol(const char* name);

}  // namespace hk
