/*
 * Runs the hostkernel program as a foreground child and drives it by running the same program
 * again as a short-lived client. The temporary directory ties the two together: the socket, device
 * root, node files and log are all found by paths built from it. A test has to get true from
 * start() before commands have anything to answer them, and has to call use() before it opens
 * nodes in its own process. The free functions at the end write and map a guest image, run code in
 * a forked child and poll for a condition.
 */
#include "host_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hktest {

namespace {

void remove_tree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

}  // namespace

HostKernel::HostKernel() {
  char tmpl[] = "/tmp/hostkernel-test.XXXXXX";
  dir_ = mkdtemp(tmpl) ? tmpl : "";
  // Other users reach the socket and nodes; the node files decide.
  chmod(dir_.c_str(), 0755);
  mkdir((dir_ + "/dev").c_str(), 0755);
}

HostKernel::~HostKernel() {
  stop();
  if (!dir_.empty()) remove_tree(dir_);
}

// Readiness comes over a pipe: the child inherits the write end, is told its number with
// --ready-fd, and the parent blocks until one byte arrives. If the exec fails or the process ends
// early, the write end closes, read returns 0 and the answer is false.
bool HostKernel::start(bool stepped, const std::vector<std::string>& options) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    std::string fd = std::to_string(ready[1]);
    std::string sock = dir_ + "/hk.sock", dev = dir_ + "/dev", log = dir_ + "/kernel.log";
    std::vector<const char*> argv{"hostkernel", "start", "--foreground", "--die-with-parent", "--socket",
                                  sock.c_str(), "--devroot", dev.c_str(), "--log", log.c_str(), "--ready-fd",
                                  fd.c_str()};
    if (stepped) argv.push_back("--stepped-jiffies");
    for (const std::string& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    execv(HOSTKERNEL_PATH, const_cast<char**>(argv.data()));
    _exit(127);
  }
  // The parent's copy of the write end must go before the read, or a child that dies would never
  // produce end of file and the read would hang.
  close(ready[1]);
  char byte;
  bool up = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return up;
}

// Clearing pid_ makes a second call do nothing, so the destructor may follow a test's own stop().
// The wait reaps the child before the directory is removed.
void HostKernel::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

CommandResult HostKernel::command(const std::vector<std::string>& args) const {
  int out[2];
  CommandResult result;
  if (pipe(out) != 0) return result;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    setenv("VEXAL_HOSTKERNEL_SOCKET", (dir_ + "/hk.sock").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>("hostkernel")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HOSTKERNEL_PATH, argv.data());
    _exit(127);
  }
  // With the parent's write end closed, the loop below ends when the last writer does. Output is
  // drained before waitpid, since a client blocked on a full pipe would never exit.
  close(out[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HostKernel::load_test_module() const { return command({"insmod", TESTMOD_PATH}).status == 0; }

// Takes the new value from the start of the command's output. Output that does not begin with a
// number reads as 0.
unsigned long HostKernel::tick(unsigned n) const {
  return std::strtoul(command({"tick", std::to_string(n)}).output.c_str(), nullptr, 10);
}

std::string HostKernel::node(const std::string& name, const std::string& driver, unsigned minor, mode_t mode) const {
  std::string path = dir_ + "/dev/" + name;
  // The temporary stream closes at the end of this statement, so the text, such as "hktest 0", is
  // in the file before the chmod. The chmod then sets the exact mode whatever the umask is.
  std::ofstream(path) << driver << " " << minor << "\n";
  chmod(path.c_str(), mode);
  return path;
}

std::string HostKernel::kernel_log() const {
  std::ifstream in(dir_ + "/kernel.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void HostKernel::use() const {
  setenv("VEXAL_HOSTKERNEL_SOCKET", (dir_ + "/hk.sock").c_str(), 1);
  setenv("VEXAL_DEVROOT", (dir_ + "/dev").c_str(), 1);
}

volatile unsigned char* make_guest_image(const std::string& path, const char* code_path, uint32_t bytes,
                                         uint32_t load) {
  std::ifstream in(code_path, std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Code that ends exactly at the image's end still fits: with bytes 0x1000 and load 0xf00, up to
  // 0x100 bytes are accepted.
  if (code.empty() || load + code.size() > bytes) return nullptr;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  bool ok = ftruncate(fd, bytes) == 0 && pwrite(fd, code.data(), code.size(), load) == ssize_t(code.size());
  // A shared mapping shows writes that others make to the file, and it outlives the close of the
  // descriptor below.
  void* p = ok ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<volatile unsigned char*>(p);
}

int in_child(const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t child = fork();
  // _exit skips destructors and exit handlers, so the child does not tear down a HostKernel that
  // belongs to the parent. Only the low eight bits of fn's result reach the caller.
  if (child == 0) _exit(fn());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

}  // namespace hktest
