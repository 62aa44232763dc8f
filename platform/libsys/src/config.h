// Where the device nodes and the host kernel are.
#pragma once

#include <string>

namespace libsys {

// The host kernel's socket (VEXAL_HOSTKERNEL_SOCKET, ignored in set-id programs).
std::string socket_path();
// True when path names something under the device root (VEXAL_DEVROOT).
bool is_device_path(const char* path);
// Lexical normal form of an absolute path: no ".", "..", or repeated "/".
std::string normal_path(const std::string& path);

}  // namespace libsys
