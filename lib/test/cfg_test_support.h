// Shared by the configuration and token tests: the globals every program defines,
// a private directory tree standing in for home, variable-data and installed-files
// directories, and small file helpers.
#pragma once

#include <string>

namespace cfgtest {

// A fresh directory below the test's scratch root.
std::string scratchDir(const std::string& name);
// HOME, VARVEXAL and STATICVEXAL pointing into the scratch root; call in a fresh
// process before the libraries cache them. Answers the home directory.
std::string useScratchHome(const std::string& name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, int mode = 0644);
bool exists(const std::string& path);
// Fills the file system of dir with the file "filler" until a write fails with
// ENOSPC; false when it fails otherwise.
bool fillFileSystem(const std::string& dir);
// `diff -u` of two files; 0 when they are the same.
int diffFiles(const std::string& expected, const std::string& actual);

}  // namespace cfgtest
