// drvmount -d top -m point [-t long|short] | -d top -u point: mounts the DOS
// drive of the device token "dosc" read-only on a directory of the caller, or
// unmounts it. Installed set-uid root: every operand is checked with the real
// ids on descriptors opened without following links, and the mount program is
// given the checked directory itself ("/proc/self/fd/N", not made into a path
// again: "--no-canonicalize"), never a path looked up again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checked_dir.h"
#include "mount_table.h"
#include "vexaladmin.h"
#include "vxllog.h"

const char *progName = "drvmount";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

enum : int { EXIT_DONE = 0, EXIT_CHECK = 2, EXIT_USAGE = 3, EXIT_RUN = 5, EXIT_TOKEN = 6 };

constexpr int MAX_OPERANDS = 9;
constexpr size_t MAX_ARGUMENT = 100;
constexpr size_t MAX_JOINED = 90;
constexpr size_t MAX_COMMAND = 256;
constexpr const char REJECTED[] = "|*~`$\\;<>{}";
constexpr const char MOUNT[] = "/bin/mount";
constexpr const char UMOUNT[] = "/bin/umount";

[[noreturn]] void end(int status, const char *text = nullptr) {
  if (text) fputs(text, stdout);
  fflush(stdout);
  exit(status);
}

struct request {
  std::string top;
  std::string point;
  bool have_top = false;
  bool have_point = false;
  bool unmount = false;
  char type = 'l';
};

request parse(int argc, char **argv) {
  if (argc - 1 < 1 || argc - 1 > MAX_OPERANDS) end(EXIT_USAGE);
  for (int i = 1; i < argc; ++i)
    if (strlen(argv[i]) > MAX_ARGUMENT) end(EXIT_USAGE);
  request r;
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "+:d:m:u:t:")) != -1;) {
    switch (c) {
      case 'd': r.top = optarg; r.have_top = true; break;
      case 'm': r.point = optarg; r.have_point = true; r.unmount = false; break;
      case 'u': r.point = optarg; r.have_point = true; r.unmount = true; break;
      case 't': r.type = optarg[0]; break;
      default: end(EXIT_USAGE, "bad command\n");
    }
  }
  if (optind < argc) end(EXIT_USAGE, "bad command\n");
  if (!r.have_top || !r.have_point) end(EXIT_USAGE, "unspecified mount_point\n");
  if (r.type != 'l' && r.type != 's') end(EXIT_USAGE, "-t option must be 'long' or 'short'\n");
  return r;
}

// The device of the token "dosc" of the DOS-drive class.
std::string dosc_device() {
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_DOSDRIVE, "dosc");
  if (!info) {
    if (admErrno == ADM_TOKEN_NOT_FOUND || admErrno == ADM_CLASS_NOT_FOUND ||
        admErrno == ADM_SYSERR)
      end(EXIT_TOKEN, "no dosc def\n");
    end(EXIT_TOKEN, "bad dosc def\n");
  }
  const char *name = info->u.drive.drivename;
  if (!name || !*name) end(EXIT_TOKEN, "bad dosc def\n");
  std::string device = name;
  VexalAdminFreeDevInfo(info);
  return device;
}

// Checks top and the mount point below it with the real ids (the effective ids
// are the real ones meanwhile). Answers the mount point's descriptor.
int check_point(const request &r) {
  const uid_t user = getuid();
  struct stat st;
  int top = r.top.empty() ? -1 : open_no_links(AT_FDCWD, r.top.c_str(), &st);
  if (top < 0) end(EXIT_CHECK, "bad top dir\n");
  if (!S_ISDIR(st.st_mode)) end(EXIT_CHECK, "illegal top dir\n");
  if (st.st_uid != user) end(EXIT_CHECK, "unowned top dir \n");
  if (r.top.size() + r.point.size() > MAX_JOINED) end(EXIT_CHECK, "bad mount_point \n");
  const std::string joined = r.top + "/" + r.point;
  if (joined.find("..") != std::string::npos || joined.find_first_of(REJECTED) != std::string::npos)
    end(EXIT_CHECK, "reject mount_point \n");
  // The mount point is below top even when written with a leading "/".
  int point = open_no_links(top, r.point.c_str() + strspn(r.point.c_str(), "/"), &st);
  if (point < 0) end(EXIT_CHECK, "bad mount_point \n");
  close(top);
  if (!S_ISDIR(st.st_mode)) end(EXIT_CHECK, "illegal mount_point \n");
  if (!r.unmount && st.st_uid != user) end(EXIT_CHECK, "unowned mount_point \n");
  return point;
}

// Runs the program with these arguments, an empty environment and the standard
// descriptors as they are; true when it ended with status 0.
bool run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  char *const no_environment[] = {nullptr};
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    execve(argv[0], argv.data(), no_environment);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const request r = parse(argc, argv);
  const std::string device = dosc_device();

  const uid_t user = getuid();
  const gid_t group = getgid();
  if (setresgid(static_cast<gid_t>(-1), group, static_cast<gid_t>(-1)) < 0 ||
      setresuid(static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)) < 0)
    end(EXIT_CHECK, "bad top dir\n");
  const int point = check_point(r);
  // The checked directory reaches the mount program by descriptor.
  const int inherited = fcntl(point, F_DUPFD, 10);
  if (inherited < 0) end(EXIT_CHECK, "bad mount_point \n");
  close(point);
  const std::string target = "/proc/self/fd/" + std::to_string(inherited);

  const std::string type = r.type == 's' ? "msdos" : "vfat";
  const std::string options = "ro,nosuid,nodev,noexec,check=relaxed,uid=" + std::to_string(user) +
                              ",gid=" + std::to_string(group) + ",umask=0222";
  std::vector<std::string> command;
  // The descriptor holds the mount it names, which a plain unmount would find
  // busy: the checked mount is detached, and goes when its last user does.
  if (r.unmount)
    command = {UMOUNT, "--no-canonicalize", "-l", target};
  else
    command = {MOUNT, "--no-canonicalize", "-t", type, "-o", options, device, target};
  size_t length = 0;
  for (const std::string &word : command) length += word.size() + 1;
  if (length - 1 > MAX_COMMAND) end(EXIT_USAGE);

  int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) end(EXIT_CHECK);
  if (null > 2) close(null);
  if (setresuid(0, 0, 0) < 0) end(EXIT_RUN, r.unmount ? "umount failed\n" : "mount failed\n");

  struct stat dev;
  if (stat(device.c_str(), &dev) < 0) end(EXIT_CHECK, "bad device_file \n");
  if (!S_ISBLK(dev.st_mode)) end(EXIT_CHECK, "illegal device_file \n");
  if (r.unmount) {
    if (!device_mounted_at(inherited, dev.st_rdev) || !run(command))
      end(EXIT_RUN, "umount failed\n");
  } else if (!run(command)) {
    end(EXIT_RUN, "mount failed\n");
  }
  return EXIT_DONE;
}
