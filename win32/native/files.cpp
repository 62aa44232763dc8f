// KERNEL32 file stand-ins: drive letters are host directories.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "layer_parts.h"
#include "native_layer.h"

namespace {
// Serves the file calls from real files below host directories, one per drive letter. CreateFileA
// and GetFileAttributesA translate their names through layer_host_path; CreateFileA then stores
// the descriptor under an invented handle, by which WriteFile and CloseHandle find it again.
// Functions that change the maps hold the shared lock, and files_reset closes whatever is still
// open.
std::map<char, std::string> driveRoots;
std::map<HANDLE, int> files;
// Not set back by files_reset, so a handle kept from before a reset does not match a file opened
// later.
uintptr_t nextHandle = 0x2000;
bool failWrites = false;

DWORD error_of(int err) {
  // Files are opened with O_CREAT, so ENOENT normally points to a missing directory, hence the
  // path error.
  return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}
}  // namespace

void files_reset() {
  LayerLock lock;
  for (auto& f : files) close(f.second);
  files.clear();
  driveRoots.clear();
  failWrites = false;
}

void layer_set_drive_root(char drive, const std::string& root) {
  LayerLock lock;
  driveRoots[static_cast<char>(tolower(drive))] = root;
}

std::string layer_host_path(const std::string& windowsPath) {
  LayerLock lock;
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return "";
  auto root = driveRoots.find(static_cast<char>(tolower(windowsPath[0])));
  if (root == driveRoots.end()) return "";
  std::string rest = windowsPath.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // With j mapped to /r, j:\tmp\f becomes /r/tmp/f, and j:f, which has no slash, becomes /r/f.
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  return root->second + rest;
}

int layer_open_files() { return static_cast<int>(files.size()); }
void layer_fail_writes(bool fail) { failWrites = fail; }

extern "C" {

HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD disposition,
                          DWORD, HANDLE) {
  LayerLock lock;
  // The call takes the lock a second time, which works because the mutex is recursive.
  std::string path = layer_host_path(name);
  if (path.empty() || access != GENERIC_WRITE || disposition != CREATE_ALWAYS) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    SetLastError(error_of(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(nextHandle++);
  files[handle] = fd;
  return handle;
}

BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written, void*) {
  LayerLock lock;
  *written = 0;
  auto it = files.find(file);
  if (it == files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Tested after the handle, so an unknown handle still reports its own error; written stays 0,
  // which VxlWritePort takes as a failed write.
  if (failWrites) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  ssize_t n = write(it->second, data, count);
  if (n < 0) return FALSE;
  *written = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  LayerLock lock;
  auto it = files.find(object);
  if (it == files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close(it->second);
  files.erase(it);
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(const char* name) {
  LayerLock lock;
  std::string path = layer_host_path(name);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // A directory gives valid attributes too, so the spool name search treats its name as taken.
  return S_ISDIR(st.st_mode) ? DWORD{0x10} : DWORD{FILE_ATTRIBUTE_NORMAL};
}

}  // extern "C"
