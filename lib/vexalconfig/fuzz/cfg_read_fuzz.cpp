// Fuzz target: the configuration file reader. The input is a configuration
// file; what the reader accepts is written out, read back and written again,
// and the two writings must be the same (a configuration survives its own
// save). The upgrade is off: no program is started, nothing is rewritten.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexalconfig.h"

namespace {

std::string written(const VexalConfig *config) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (f == nullptr) abort();
  OutputAll(f, config);
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

VexalConfig *read_text(const void *data, size_t size) {
  if (size == 0) return nullptr;
  FILE *f = fmemopen(const_cast<void *>(data), size, "r");
  if (f == nullptr) abort();
  return InputFile(f, "fuzz", 0);  // closes f
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  VexalConfig *config = read_text(data, size);
  if (config == nullptr) return 0;
  const std::string first = written(config);
  VexalConfigFree(config);
  VexalConfig *again = read_text(first.data(), first.size());
  if (again == nullptr) {
    fprintf(stderr, "cfg_read_fuzz: the written configuration is not read back (%d):\n%s", config_errno,
            first.c_str());
    abort();
  }
  const std::string second = written(again);
  VexalConfigFree(again);
  if (second != first) {
    fprintf(stderr, "cfg_read_fuzz: written twice, two texts:\n%s----\n%s", first.c_str(), second.c_str());
    abort();
  }
  return 0;
}
