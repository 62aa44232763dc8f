// biosgrab hexaddr file [-k]: copies the option ROM at hexaddr of the memory
// device into a file of the caller. May be installed with a saved root id: the
// device is read with the privileges, which are then given up for good before
// the snapshot is made as the real user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kmf.h"
#include "printmsg.h"
#include "vxlenv.h"
#include "vxllog.h"

const char *progName = "biosgrab";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

constexpr const char DOMAIN[] = "KRT.QPX.UNIX.BIOSGRAB";
constexpr size_t BLOCK = 512;
constexpr unsigned MIN_BLOCKS = 64;

struct messageText {
  const char *token;
  const char *default_text;
};

constexpr messageText MSG_USAGE = {"BIOSGRAB_USAGE", "usage: %1 hexaddr file [-k]\n"};
constexpr messageText MSG_NOT_READABLE = {"NOT_R_ERR", "%1: Cannot open %2 for reading.\n"};
constexpr messageText MSG_SEEK = {"SEEK_ERR", "%1: Cannot move to the address in %2.\n"};
constexpr messageText MSG_BAD_ADDR = {"BIOSGRAB_BAD_ADDR", "%1: No ROM starts at %2.\n"};
constexpr messageText MSG_CREATE = {"CREATE_ERR", "%1: Cannot create %2 (error %3).\n"};
constexpr messageText MSG_CHOWN = {"CHOWN_ERR", "%1: Cannot give %2 to its user (error %3).\n"};
constexpr messageText MSG_READ = {"READ_ERR", "%1: Cannot read a whole block from %2.\n"};
constexpr messageText MSG_WRITE = {"WRITE_ERR", "%1: Cannot write a whole block to %2.\n"};

// Prints the catalogue text with the program name, a string and a number, and
// ends the program as a fatal message does. The catalogue is read without the
// privileges.
[[noreturn]] void snapshot_fatal(const messageText &m, const char *what = "", int number = 0) {
  release_privs(RELEASE_PRIVS_FOREVER);
  open_message_file();
  bool pushed = kmf_push_domain(DOMAIN) == 0;
  const char *text = kmf_get_message(m.token, m.default_text);
  fputs(kmf_format_string(nullptr, 0, text, "%s%s%d", progName, what, number), stderr);
  if (pushed) kmf_pop_domain();
  exit(PM_EXIT_FATAL);
}

// The address operand: hexadecimal digits with or without "0x", nothing after.
bool parse_address(const char *text, off64_t *address) {
  const char *digits = text;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  if (!*digits) return false;
  uint64_t value = 0;
  for (const char *p = digits; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > static_cast<uint64_t>(INT64_MAX) / 16) return false;
  }
  *address = static_cast<off64_t>(value);
  return true;
}

// Reads exactly n bytes unless the device ends or fails.
bool read_whole(int fd, unsigned char *into, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, into + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool write_whole(int fd, const unsigned char *from, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd, from + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The ROM at the address: its stated length, at least 64 blocks, one block at
// a time.
std::vector<unsigned char> read_rom(const char *device, off64_t address, const char *operand) {
  int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) snapshot_fatal(MSG_NOT_READABLE, device);
  if (lseek64(fd, address, SEEK_SET) < 0) snapshot_fatal(MSG_SEEK, device);
  unsigned char head[3];
  if (!read_whole(fd, head, sizeof head) || head[0] != 0x55 || head[1] != 0xAA)
    snapshot_fatal(MSG_BAD_ADDR, operand);
  const unsigned blocks = head[2] < MIN_BLOCKS ? MIN_BLOCKS : head[2];
  if (lseek64(fd, address, SEEK_SET) < 0) snapshot_fatal(MSG_SEEK, device);
  std::vector<unsigned char> rom(blocks * BLOCK);
  for (unsigned b = 0; b < blocks; ++b)
    if (!read_whole(fd, rom.data() + b * BLOCK, BLOCK)) snapshot_fatal(MSG_READ, device);
  close(fd);
  return rom;
}

// Makes the snapshot as the real user; never follows a link at its name. A
// file that cannot be given to the user is left as it was; a regular file that
// could not be written whole is removed.
void write_snapshot(const char *file, const std::vector<unsigned char> &rom) {
  int fd = open(file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) snapshot_fatal(MSG_CREATE, file, errno);
  if (fchown(fd, getuid(), getgid()) < 0) snapshot_fatal(MSG_CHOWN, file, errno);
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && ftruncate(fd, 0) < 0) snapshot_fatal(MSG_CREATE, file, errno);
  bool whole = true;
  for (size_t at = 0; whole && at < rom.size(); at += BLOCK)
    whole = write_whole(fd, rom.data() + at, BLOCK);
  if (close(fd) < 0) whole = false;
  if (!whole) {
    if (regular) unlink(file);
    snapshot_fatal(MSG_WRITE, file);
  }
}

}  // namespace

int main(int argc, char **argv) {
  progName = argv[0];
  off64_t address = 0;
  if ((argc != 3 && argc != 4) || (argc == 4 && strncmp(argv[3], "-k", 2) != 0) ||
      !parse_address(argv[1], &address))
    snapshot_fatal(MSG_USAGE);
  const char *device = argc == 4 ? "/dev/kmem" : "/dev/mem";
  std::vector<unsigned char> rom = read_rom(device, address, argv[1]);
  release_privs(RELEASE_PRIVS_FOREVER);
  write_snapshot(argv[2], rom);
  return 0;
}
