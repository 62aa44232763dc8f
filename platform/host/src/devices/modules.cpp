/*
 * Loads shared objects as kernel modules and keeps a record of each in g_modules until it goes. A
 * load opens the object, sets its parameters, adds the record and then runs init_module, with
 * g_loading pointing at the record for just that call. An unload runs cleanup, scrubs what the
 * module left registered, and closes the object last, because the code must stay mapped until
 * nothing can call it.
 */
#include "modules.h"

#include <hk/printk.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <list>

#include "chrdev.h"
#include "core/timers.h"

namespace hk {

namespace {

// A list, because pointers to its elements are handed out and must survive the loading and
// unloading of other modules.
std::list<Module> g_modules;
Module* g_loading = nullptr;

// Strips the directory and one suffix: "/lib/foo.o" gives "foo". A file called just ".so" keeps
// its name, so the result is not cut to nothing.
std::string name_of(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  for (const char* suffix : {".so", ".o"}) {
    size_t n = std::strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) return base.substr(0, base.size() - n);
  }
  return base;
}

// Address range of the loaded object that defines init.
void find_range(void* symbol, Module& m) {
  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return;
  // Starts inverted, so an object without a match leaves hi below lo and the module keeps its
  // empty range, which module_at matches to no address.
  struct Range {
    uintptr_t base, lo, hi;
  } r{map->l_addr, UINTPTR_MAX, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* pi, size_t, void* data) {
        Range* r = static_cast<Range*>(data);
        // Returning 0 goes on to the next object; the 1 below ends the walk once the object with
        // this load base is measured.
        if (pi->dlpi_addr != r->base) return 0;
        for (int i = 0; i < pi->dlpi_phnum; ++i) {
          if (pi->dlpi_phdr[i].p_type != PT_LOAD) continue;
          uintptr_t lo = pi->dlpi_addr + pi->dlpi_phdr[i].p_vaddr;
          uintptr_t hi = lo + pi->dlpi_phdr[i].p_memsz;
          if (lo < r->lo) r->lo = lo;
          if (hi > r->hi) r->hi = hi;
        }
        return 1;
      },
      &r);
  if (r.hi > r.lo) {
    m.begin = r.lo;
    m.end = r.hi;
  }
}

// Module parameters as insmod sets them: "symbol=integer".
int set_parameters(void* handle, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return -EINVAL;
    char* end = nullptr;
    // Base 0 takes C notation: "0x10" sets 16 and "010" sets 8. An empty value or trailing
    // characters are refused below.
    long value = std::strtol(arg.c_str() + eq + 1, &end, 0);
    if (!end || *end || end == arg.c_str() + eq + 1) return -EINVAL;
    void* sym = dlsym(handle, arg.substr(0, eq).c_str());
    if (!sym) return -ENOENT;
    *static_cast<int*>(sym) = int(value);
  }
  return 0;
}

// What a module leaves behind at unload is taken away so that nothing calls into it.
void scrub(Module& m) {
  if (unsigned n = chrdev_drop_module(&m)) printk("<4>hostkernel: %s left %u device(s) registered\n", m.name.c_str(), n);
  if (m.end > m.begin)
    if (unsigned n = timer_drop_range(m.begin, m.end)) printk("<4>hostkernel: %s left %u timer(s) pending\n", m.name.c_str(), n);
}

}  // namespace

Module* module_loading() { return g_loading; }

Module* module_at(uintptr_t address) {
  for (Module& m : g_modules)
    if (address >= m.begin && address < m.end) return &m;
  return nullptr;
}

int module_load(const std::string& path, const std::vector<std::string>& args) {
  std::string name = name_of(path);
  // Names are compared without directory or suffix, so "a/x.so" and "b/x.o" count as the same
  // module.
  for (Module& m : g_modules)
    if (m.name == name) return -EEXIST;
  // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
  // one module's symbols from resolving another's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    printk("<3>hostkernel: cannot load %s: %s\n", path.c_str(), dlerror());
    return -ENOEXEC;
  }
  auto init = reinterpret_cast<int (*)()>(dlsym(handle, "init_module"));
  if (!init) {
    dlclose(handle);
    return -ENOEXEC;
  }
  int r = set_parameters(handle, args);
  if (r < 0) {
    dlclose(handle);
    return r;
  }
  // The record is complete before init runs, so lookups by address or symbol already find the
  // module during its own init.
  g_modules.push_back(Module{});
  Module& m = g_modules.back();
  m.name = name;
  m.handle = handle;
  m.cleanup = reinterpret_cast<void (*)()>(dlsym(handle, "cleanup_module"));
  find_range(reinterpret_cast<void*>(init), m);
  g_loading = &m;
  r = init();
  g_loading = nullptr;
  // Only a negative result is a failure; a positive one counts as loaded and the caller gets 0.
  // Cleanup is not run after a failed init.
  if (r < 0) {
    scrub(m);
    dlclose(handle);
    g_modules.pop_back();
    return r;
  }
  return 0;
}

int module_unload(const std::string& name) {
  for (auto it = g_modules.begin(); it != g_modules.end(); ++it) {
    if (it->name != name) continue;
    // A module without cleanup_module cannot be unloaded by name.
    if (it->open_files || !it->cleanup) return -EBUSY;
    it->cleanup();
    scrub(*it);
    dlclose(it->handle);
    g_modules.erase(it);
    return 0;
  }
  return -ENOENT;
}

void* module_symbol(const char* name) {
  for (Module& m : g_modules)
    if (void* sym = dlsym(m.handle, name)) return sym;
  return nullptr;
}

void module_unload_all() {
  // Newest first, so a module goes before those loaded ahead of it. Open files do not hold this
  // up.
  while (!g_modules.empty()) {
    Module& m = g_modules.back();
    if (m.cleanup) m.cleanup();
    scrub(m);
    g_modules.pop_back();
  }
}

}  // namespace hk
