/*
 * Gives the tests a private directory tree under /tmp and small file helpers. A global test
 * environment, registered while the program starts, creates the tree and points VARVEXAL and
 * STATICVEXAL into it before the first test, then removes it after the last. Every scratch path
 * hangs below the one root that scratchRoot makes on its first call.
 */
#include "cfg_test_support.h"

#include "printmsg.h"
#include "vxllog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* progName = "cfgtest";
FILE* logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char*) {}
void sovan_done() {}

namespace cfgtest {
namespace {

// The static is initialised once, so later calls, and children forked after the first call, see
// the same path.
const std::string& scratchRoot() {
    static std::string root = [] {
        char tmpl[] = "/tmp/vexal-cfgtest.XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) abort();
        chmod(made, 0755);  // reachable by the unprivileged user some tests switch to
        return std::string(made);
    }();
    return root;
}

// Removes the scratch tree when the tests end (in the process that made it).
class ScratchCleanup : public ::testing::Environment {
  public:
    void SetUp() override {
        owner_ = getpid();
        scratchRoot();
        setenv("VARVEXAL", scratchDir("var").c_str(), 1);
        setenv("STATICVEXAL", scratchDir("static").c_str(), 1);
    }
    void TearDown() override {
        // A forked child inherits owner_ but has another pid, so it cannot delete the tree while
        // the parent still uses it.
        if (getpid() == owner_) system(("rm -rf " + scratchRoot()).c_str());
    }

  private:
    pid_t owner_ = 0;
};
// The test framework takes ownership of the environment object.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

std::string scratchDir(const std::string& name) {
    std::string dir = scratchRoot() + "/" + name;
    // An existing directory is kept with its contents, so pass a new name to get an empty one.
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string useScratchHome(const std::string& name) {
    std::string home = scratchDir(name);
    setenv("HOME", home.c_str(), 1);
    return home;
}

// A file that cannot be opened reads as an empty string; use exists to tell the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text, int mode) {
    // The temporary stream closes at the end of this statement, so the text is written before the
    // mode changes. The chmod sets the exact mode whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool fillFileSystem(const std::string& dir) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    char block[512] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    // errno is read before close, which could change it.
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

int diffFiles(const std::string& expected, const std::string& actual) {
    fflush(stdout);
    return system(("diff -u '" + expected + "' '" + actual + "'").c_str());
}

}  // namespace cfgtest
