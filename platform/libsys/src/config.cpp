/*
 * Settles where the host kernel's socket and the device nodes are, from the environment or
 * built-in defaults. Device paths are made absolute, normalised as text and compared with the
 * root, so symbolic links are not followed.
 */
#include "config.h"

#include <hkproto/protocol.h>

#include <cstdlib>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

namespace libsys {

namespace {

// A set-id program must not let its caller choose where its devices are.
std::string setting(const char* name, const char* fallback) {
  const char* v = getauxval(AT_SECURE) ? nullptr : std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? v : fallback;
}

}  // namespace

std::string socket_path() { return setting(hkproto::kEnvSocket, hkproto::kDefaultSocket); }

std::string normal_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to remove, so /../dev gives /dev.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool is_device_path(const char* path) {
  if (!path || !*path) return false;
  std::string full = path;
  if (full[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    full = std::string(cwd) + "/" + full;
  }
  std::string root = normal_path(setting(hkproto::kEnvDevRoot, hkproto::kDefaultDevRoot));
  std::string p = normal_path(full);
  // The slash check keeps siblings out: with root /dev, /dev/x passes, while /devices/x and /dev
  // itself do not.
  return p.size() > root.size() + 1 && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

}  // namespace libsys
