// STAND-IN for the session monitor's "dos", used by the configuration window's
// Start tests (not installed). It writes to the file DOS_STANDIN_RECORD:
//   argv <each argument, tab-separated>
//   fds <the open descriptor numbers, blank-separated>
// and copies the configuration its "+k" argument names (a ".cfd" or ".cfw"
// file of $HOME/.vexal) to DOS_STANDIN_RECORD with ".config" appended.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

bool copyConfig(const std::string &name, const std::string &target) {
  const char *home = getenv("HOME");
  for (const char *suffix : {".cfd", ".cfw"}) {
    std::ifstream in(std::string(home ? home : "") + "/.vexal/" + name + suffix, std::ios::binary);
    if (!in) continue;
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  std::set<int> fds = openDescriptors();
  const char *record = getenv("DOS_STANDIN_RECORD");
  if (!record) return 2;
  std::ostringstream text;
  text << "argv";
  for (int i = 0; i < argc; ++i) text << '\t' << argv[i];
  text << "\nfds";
  for (int fd : fds) text << ' ' << fd;
  text << '\n';
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "+k", 2) == 0 && !copyConfig(argv[i] + 2, std::string(record) + ".config"))
      text << "missing " << argv[i] + 2 << '\n';
  std::ofstream out(record);
  out << text.str();
  return out ? 0 : 1;
}
