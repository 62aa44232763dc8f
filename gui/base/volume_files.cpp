#include "volume_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "spawn.h"

namespace {

constexpr off_t SECTOR = 512;

unsigned le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A volume reached component by component without following links: the
// directory it lies in, its last name and the open file.
struct OpenVolume {
  int directory = -1, file = -1;
  std::string name;
  ~OpenVolume() {
    if (file >= 0) close(file);
    if (directory >= 0) close(directory);
  }
};

int openVolume(const std::string &path, OpenVolume *v) {
  if (path.empty() || path[0] != '/') return VOLUME_REFUSED;
  v->directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (v->directory < 0) return VOLUME_SYSTEM_ERROR;
  size_t start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      if (part.empty() || part == "." || part == "..") return VOLUME_REFUSED;
      v->name = part;
      break;
    }
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(v->directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ELOOP || errno == ENOTDIR ? VOLUME_REFUSED : VOLUME_SYSTEM_ERROR;
    close(v->directory);
    v->directory = next;
  }
  v->file = openat(v->directory, v->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (v->file < 0) return errno == ELOOP || errno == EISDIR ? VOLUME_REFUSED : VOLUME_SYSTEM_ERROR;
  struct stat st;
  if (fstat(v->file, &st) != 0) return VOLUME_SYSTEM_ERROR;
  if (!S_ISREG(st.st_mode)) return VOLUME_REFUSED;
  unsigned char sector[SECTOR];
  if (pread(v->file, sector, sizeof sector, 0) != SECTOR || !looksLikeVolume(sector, st.st_size))
    return VOLUME_REFUSED;
  return VOLUME_DONE;
}

}  // namespace

bool looksLikeVolume(const unsigned char sector[512], off_t file_size) {
  bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
  if (!jump || le16(sector + 11) != SECTOR) return false;
  uint32_t sectors = le16(sector + 19);
  if (sectors == 0) sectors = le32(sector + 32);
  return sectors > 0 && file_size >= SECTOR && file_size <= static_cast<off_t>(sectors) * SECTOR;
}

mode_t presetVolumeMode(const char *path, int is_root) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return is_root ? 0666 : 0600;
  if (st.st_mode & S_IWOTH) return 0666;
  if (st.st_mode & S_IROTH) return 0644;
  return 0600;
}

int createVolume(const char *maker, const std::string &path, bool reserve, int size_kb, mode_t mode,
                 int *maker_status) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? VOLUME_REFUSED : VOLUME_SYSTEM_ERROR;
  std::vector<std::string> args{"partmaker"};
  if (reserve) args.push_back("-s");
  args.push_back("/proc/self/fd/" + std::to_string(SPAWN_KEPT_FD));
  args.push_back(std::to_string(size_kb));
  std::vector<char *> argv = spawnVector(args);
  pid_t pid = spawnProgramKeeping(maker, argv.data(), SpawnOutput::inherit, fd);
  int status = pid < 0 ? -1 : waitForChild(pid);
  if (!exitedCleanly(status)) {
    *maker_status = status == -1 ? -1 : exitNumber(status);
    close(fd);
    unlink(path.c_str());
    return VOLUME_MAKER_FAILED;
  }
  int result = fchmod(fd, mode) == 0 ? VOLUME_DONE : VOLUME_SYSTEM_ERROR;
  int err = errno;
  close(fd);
  errno = err;
  return result;
}

int changeVolumeMode(const std::string &path, mode_t mode) {
  OpenVolume v;
  int r = openVolume(path, &v);
  if (r != VOLUME_DONE) return r;
  return fchmod(v.file, mode) == 0 ? VOLUME_DONE : VOLUME_SYSTEM_ERROR;
}

int removeVolume(const std::string &path) {
  OpenVolume v;
  int r = openVolume(path, &v);
  if (r != VOLUME_DONE) return r;
  struct stat opened, named;
  if (fstat(v.file, &opened) != 0 || fstatat(v.directory, v.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return VOLUME_SYSTEM_ERROR;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return VOLUME_REFUSED;
  return unlinkat(v.directory, v.name.c_str(), 0) == 0 ? VOLUME_DONE : VOLUME_SYSTEM_ERROR;
}
