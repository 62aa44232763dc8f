// Fuzz target: the device-token readers. The input is a tokens file and a
// detail file, divided by a line "====" (without one, the whole input is
// both). The tokens file is installed in the admin directory and listed and
// looked up by every class; each token's detail file is read and validated.
// The detail file is also read on its own as "fuzz.tok", the name of its
// own entry in the tokens file.
// Runs in the isolated tree, whose /usr/vexal/admin is private.
#include <sys/stat.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexaladmin.h"
#include "vexalconfig.h"

namespace {

const std::string detail_path = std::string(ADM_DIR) + "/fuzz.tok";

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
  fclose(f);
}

void read_detail(devInfo *info) {
  if (info == nullptr) return;
  VexalAdminValidate(info);
  VexalAdminFreeDevInfo(VexalAdminCopyDevInfo(info));
  VexalAdminFreeDevInfo(info);
}

void list_class(int devclass) {
  char **names = nullptr, **descriptions = nullptr;
  int count = 0;
  if (VexalAdminGetTokens(devclass, &names, &descriptions, &count) != 0) return;
  for (int i = 0; i < count && i < 8; i++) {
    read_detail(VexalAdminGetTokenInfo(devclass, names[i]));
    free(VexalAdminGetTokenDesc(devclass, names[i]));
    VexalAdminTokenExists(ADM_ANY_CLASS, names[i]);
  }
  freeStringArray(names, count);
  freeStringArray(descriptions, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    if (mkdir("/usr/vexal", 0755) != 0 && errno != EEXIST) abort();
    if (mkdir(ADM_DIR, 0755) != 0 && errno != EEXIST) abort();
    started = true;
  }
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find("\n====\n");
  const std::string tokens = cut == std::string::npos ? input : input.substr(0, cut + 1);
  const std::string detail = cut == std::string::npos ? input : input.substr(cut + 6);
  write_file(ADM_TOKENS_FILE, tokens);
  write_file(detail_path, detail);

  read_detail(VexalAdminReadInfoFile(detail_path.c_str()));
  for (int devclass = 0; devclass < ADM_CLASSES; devclass++) list_class(devclass);
  read_detail(VexalAdminGetTokenInfo(ADM_ANY_CLASS, "fuzz"));

  // Each line of the tokens file as a token entry on its own.
  std::string line;
  for (size_t at = 0; at < tokens.size(); at = tokens.find('\n', at) + 1) {
    line = tokens.substr(at, tokens.find('\n', at) - at);
    VexalAdminParseToken(&line[0]);
    if (tokens.find('\n', at) == std::string::npos) break;
  }
  return 0;
}
