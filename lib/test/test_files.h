// Temporary directories and whole-file reads for the library tests.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

// A new directory below /tmp whose name begins with `prefix`.
inline std::string temp_dir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  return mkdtemp(&tmpl[0]);
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
