/*
 * Runs a private host kernel as a child process and drives it with further short-lived children of
 * the same program. The constructor prepares the directory, node files and socket variable that
 * launch and command rely on. launch then waits for the child's ready byte, after which commands
 * can reach it. Log queries read the log file the child writes, and the destructor kills the child
 * before removing the directory.
 */
#include "host_harness.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kt {

namespace {

// Makes each parent in turn: "/a/b" tries "/", then "/a", and the last mkdir makes "/a/b", which
// no slash ends. Results are ignored, since existing directories are expected.
void make_dirs(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

}  // namespace

std::string session_node(unsigned minor) { return std::string(kDevRoot) + "/vxlsys/vxl" + std::to_string(minor); }
std::string generic_node() { return std::string(kDevRoot) + "/vxlsys/generic"; }

HostKernel::HostKernel() {
  char tmpl[] = "/tmp/vxlmod-test.XXXXXX";
  dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
  // mkdtemp gives mode 0700, which would keep processes of other users from the socket inside.
  chmod(dir_.c_str(), 0755);
  make_dirs(std::string(kDevRoot) + "/vxlsys");
  make_dirs(std::string(kDevRoot) + "/vpi");
  for (unsigned minor = 128; minor <= 160; ++minor) node("vxlsys/vxl" + std::to_string(minor), "Vexal", minor);
  node("vxlsys/generic", "Vexal", 7);
  node("hktest", "hktest", 1);
  // command passes no socket option; its children inherit this variable instead.
  setenv("VEXAL_HOSTKERNEL_SOCKET", (dir_ + "/hk.sock").c_str(), 1);
}

HostKernel::~HostKernel() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaped first, so the process no longer writes into the directory being removed.
    waitpid(pid_, nullptr, 0);
  }
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (dir_ != "/tmp" && std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
}

void HostKernel::node(const std::string& name, const char* driver, unsigned minor) {
  std::string path = std::string(kDevRoot) + "/" + name;
  std::ofstream(path) << driver << " " << minor << "\n";
  // Set explicitly because the umask can trim the mode the file was created with.
  chmod(path.c_str(), 0666);
}

bool HostKernel::start(const std::vector<std::string>& options) { return launch(false, nullptr, options); }
bool HostKernel::start_in_zone(const char* zone) { return launch(true, zone, {}); }

bool HostKernel::launch(bool set_zone, const char* zone, const std::vector<std::string>& options) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    if (set_zone && zone) setenv("TZ", zone, 1);
    if (set_zone && !zone) unsetenv("TZ");
    std::vector<std::string> args{"hostkernel", "start", "--foreground", "--die-with-parent", "--stepped-jiffies",
                                  "--socket", path("hk.sock"), "--devroot", kDevRoot, "--log", path("kernel.log"),
                                  "--ready-fd", std::to_string(ready[1])};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer into args, so they are collected only after the last insert, which
    // could move the strings.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(HOSTKERNEL_PATH, argv.data());
    // _exit skips exit handlers and the flushing of output buffers copied from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before reporting ends the read with 0,
  // and the start fails instead of hanging.
  close(ready[1]);
  char byte;
  bool up = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return up;
}

int HostKernel::command(const std::vector<std::string>& args, std::string* output) const {
  int out[2] = {-1, -1};
  if (output && pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>("hostkernel")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (output) {
      dup2(out[1], 1);
      close(out[0]);
    }
    execv(HOSTKERNEL_PATH, argv.data());
    _exit(127);
  }
  if (output) {
    // The read loop ends only when every write end is closed, this copy included.
    close(out[1]);
    output->clear();
    char buf[4096];
    // Drained before waitpid: a child printing more than the pipe holds would otherwise block and
    // never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output->append(buf, size_t(n));
    close(out[0]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A failed exec shows as 127, death by a signal as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HostKernel::insmod(const std::vector<std::string>& parameters) const {
  std::vector<std::string> args{"insmod", VXLMOD_PATH};
  args.insert(args.end(), parameters.begin(), parameters.end());
  return command(args);
}

int HostKernel::rmmod() const { return command({"rmmod", "vxlmod"}); }

bool HostKernel::load_test_module() const { return command({"insmod", TESTMOD_PATH}) == 0; }

std::string HostKernel::kernel_log() const {
  std::ifstream in(dir_ + "/kernel.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int HostKernel::log_count(const std::string& text) const {
  std::string log = kernel_log();
  int n = 0;
  // Advancing by one also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

bool HostKernel::log_shows(const std::string& text, int times) const {
  for (int i = 0; i < 5000; ++i) {
    if (log_count(text) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace kt
