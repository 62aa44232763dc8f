/*
 * Loads the output plug-in that a setting names and hands its function table to the caller,
 * querying its capabilities once on the way. They go into the shared block, so the block's address
 * has to be known first.
 */
#include "plugin_host.h"

#include <dlfcn.h>

#include "share_block.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {
constexpr int kStatusNoSetting = 8, kStatusNotLoadable = 9;
}

int load_plugin(const outputplugin **table) {
  *table = nullptr;
  const char *path = getVexalEnv("VEXAL_AUDIO_PLUGIN");
  if (!path || !*path) {
    debug_printf("VEXAL_AUDIO_PLUGIN undefined\n");
    return kStatusNoSetting;
  }
  void *library = dlopen(path, RTLD_NOW);
  if (!library) {
    debug_printf("%s\n", dlerror());
    return kStatusNotLoadable;
  }
  auto info = reinterpret_cast<plugin_info_function>(dlsym(library, PLUGIN_INFO_SYMBOL));
  if (!info) return 0;
  *table = info();
  // A failure here is only logged and loading still succeeds; block_getcaps also answers 1 when
  // there is no block.
  if (*table && (*table)->getcaps && block_getcaps((*table)->getcaps) != 0)
    debug_printf("Failed to get sound device capabilities,using generic configuration\n");
  return 0;
}

void null(void *) { debug_printf("We should not be here\n"); }
