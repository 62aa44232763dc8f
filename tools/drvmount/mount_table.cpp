// Reading /proc/self/mountinfo: one line per mount, "id parent major:minor root
// mount-point options ... - type source super-options", blanks and other
// special characters of the paths written as octal escapes.
#include "mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three octal digits make one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first
    // digit above 3 would exceed a byte, so such text is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

bool device_mounted_at(int dirfd, dev_t device) {
  struct stat st;
  // Directories further down in the mount have the same st_dev, so this only rules out other
  // devices; the table search below settles whether it is the mount point.
  if (fstat(dirfd, &st) < 0 || st.st_dev != device) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  char where[4096];
  // readlink adds no terminator, hence the byte held back for it.
  ssize_t n = readlink(link, where, sizeof where - 1);
  if (n <= 0) return false;
  where[n] = '\0';
  char numbers[32];
  snprintf(numbers, sizeof numbers, "%u:%u", major(device), minor(device));

  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    if (devno == numbers && unescape(root) == "/" && unescape(point) == where) return true;
  }
  return false;
}
