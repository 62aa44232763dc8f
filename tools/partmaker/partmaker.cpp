// partmaker [-s] file size: makes an empty DOS volume of `size` KB in a file.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmf.h"
#include "printmsg.h"
#include "vdisk_volume.h"
#include "vxllog.h"

const char *progName = "partmaker";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

enum : int { EXIT_MADE = 0, EXIT_USAGE = 1, EXIT_WRITE = 2, EXIT_FULL = 3 };

struct messageText {
  const char *token;
  const char *default_text;
};

constexpr messageText MSG_USAGE = {
    "PARTMAKER_USAGE_MSG",
    "\nUsage: %1 [-s] file size\n    Make a virtual DOS disk partition in a file.\n"
    "    -s   : Allocate disk blocks for the whole partition.\n"
    "    file : The file name for the partition\n"
    "    size : The size of the partition in KB.\n"};
constexpr messageText MSG_SIZE_NOT_VALID = {"PARTMAKER_SIZE_NOT_VALID",
                                            "ERROR: Size not valid: %1\n"};
constexpr messageText MSG_SIZE_TOO_BIG = {"PARTMAKER_SIZE_TOO_BIG",
                                          "ERROR: Size exceeds ulimit. ulimit=%1 KB\n"};
constexpr messageText MSG_SIZE_2GB = {"PARTMAKER_SIZE_2GB",
                                      "ERROR: Size exceeds maximum 2Gb limit\n"};
constexpr messageText MSG_CANT_CREATE = {"PARTMAKER_CANT_CREATE", "ERROR: Cannot create %1\n"};
constexpr messageText MSG_CANT_WRITE = {"PARTMAKER_CANT_WRITE",
                                        "ERROR: Could not write the file.  No more room.\n"};

// Catalogue text of the message, formatted with one string or number argument.
void say(FILE *stream, const messageText &m, const char *types = nullptr, ...) {
  open_message_file();
  bool pushed = kmf_push_domain(PM_SOVAN_DOMAIN) == 0;
  std::string text = get_message_default(m.token, m.default_text);
  if (pushed) kmf_pop_domain();
  va_list args;
  va_start(args, types);
  const char *out = kmf_vformat_string(nullptr, 0, text.c_str(), types ? types : "", args);
  va_end(args);
  fputs(out, stream);
}

// Size operand in KB; 0 for anything but a positive decimal number.
long parse_size(const char *text) {
  char *end = nullptr;
  errno = 0;
  long kb = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || kb <= 0) return 0;
  return kb;
}

bool write_at(int fd, const void *data, size_t length, off_t offset) {
  return pwrite(fd, data, length, offset) == static_cast<ssize_t>(length);
}

// Writes zeros over the whole volume; false when the disk fills.
bool allocate(int fd, uint32_t sectors) {
  constexpr uint32_t CHUNK_SECTORS = 128;
  std::vector<char> zeros(CHUNK_SECTORS * VDISK_SECTOR, 0);
  for (uint32_t done = 0; done < sectors;) {
    uint32_t n = sectors - done < CHUNK_SECTORS ? sectors - done : CHUNK_SECTORS;
    size_t want = static_cast<size_t>(n) * VDISK_SECTOR;
    ssize_t put = pwrite(fd, zeros.data(), want, static_cast<off_t>(done) * VDISK_SECTOR);
    if (put <= 0 || static_cast<size_t>(put) != want) return false;
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  progName = argv[0];
  int first = 1;
  bool allocate_all = argc > 1 && strcmp(argv[1], "-s") == 0;
  if (allocate_all) first = 2;
  if (argc - first < 2) {
    say(stdout, MSG_USAGE, "%s", progName);
    return EXIT_USAGE;
  }
  const char *file = argv[first];
  const char *size_text = argv[first + 1];

  long kb = parse_size(size_text);
  uint64_t sectors = static_cast<uint64_t>(kb) * 2;
  vdiskLayout layout{};
  if (kb == 0 || (sectors < VDISK_SECTOR_LIMIT &&
                  !vdisk_layout(static_cast<uint32_t>(sectors), &layout))) {
    say(stderr, MSG_SIZE_NOT_VALID, "%s", size_text);
    return EXIT_USAGE;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      sectors > limit.rlim_cur / VDISK_SECTOR) {
    say(stderr, MSG_SIZE_TOO_BIG, "%lu",
        static_cast<unsigned long>(limit.rlim_cur / VDISK_SECTOR / 2));
    return EXIT_USAGE;
  }
  if (sectors >= VDISK_SECTOR_LIMIT) {
    say(stderr, MSG_SIZE_2GB);
    return EXIT_USAGE;
  }

  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    say(stderr, MSG_CANT_CREATE, "%s", file);
    return EXIT_USAGE;
  }
  if (allocate_all && !allocate(fd, layout.sectors)) {
    say(stderr, MSG_CANT_WRITE);
    close(fd);
    unlink(file);
    return EXIT_FULL;
  }

  vdiskBootSector boot = vdisk_boot_sector(layout);
  uint8_t fat_sector[VDISK_SECTOR] = {};
  uint8_t head[4];
  int head_bytes = vdisk_fat_head(layout, head);
  memcpy(fat_sector, head, static_cast<size_t>(head_bytes));
  bool ok = write_at(fd, &boot, sizeof boot, 0);
  ok = write_at(fd, fat_sector, sizeof fat_sector, VDISK_SECTOR) && ok;
  ok = write_at(fd, fat_sector, sizeof fat_sector,
                static_cast<off_t>(layout.sec_per_fat + 1) * VDISK_SECTOR) && ok;
  ok = close(fd) == 0 && ok;
  return ok ? EXIT_MADE : EXIT_WRITE;
}
