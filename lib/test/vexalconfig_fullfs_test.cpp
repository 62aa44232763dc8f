// Writing a configuration on a full file system: a small tmpfs mounted inside the
// isolated tree holds the configuration directory.
#include "vexalconfig.h"

#include "cfg_test_support.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using cfgtest::readFile;

namespace {

// Fills the file system of `dir` until a write fails with ENOSPC.
bool fill(const std::string& dir) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    char block[512] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

TEST(ConfigWriteFullDisk, FailedWriteIsReportedAndTheOldFileStays) {
    ASSERT_TRUE(getenv("VEXAL_ISOLATED")) << "mounts a file system: runs only inside the isolated tree";
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("fullfs");
        ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << strerror(errno);
        mkdir((home + "/.vexal").c_str(), 0755);
        cfgUpgradeEnabled = 0;
        VexalConfig* c = VexalConfigNew("dos");
        ASSERT_EQ(VexalConfigWrite("dos", c, 1), 0);
        std::string before = readFile(home + "/.vexal/dos.cfd");

        ASSERT_TRUE(fill(home));
        c->memory = 32;
        EXPECT_EQ(VexalConfigWrite("dos", c, 1), CFG_SYSERR);
        EXPECT_EQ(readFile(home + "/.vexal/dos.cfd"), before);
        EXPECT_EQ(system(("test -z \"$(ls -A '" + home + "/.vexal' | grep -v '^dos.cfd$')\"").c_str()), 0)
            << "no temporary file left behind";

        unlink((home + "/filler").c_str());
        EXPECT_EQ(VexalConfigWrite("dos", c, 1), 0);
        EXPECT_NE(readFile(home + "/.vexal/dos.cfd").find("memory=32\n"), std::string::npos);
        VexalConfigFree(c);
        umount(home.c_str());
    });
}

}  // namespace
