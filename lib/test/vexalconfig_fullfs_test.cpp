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

TEST(ConfigWriteFullDisk, FailedWriteIsReportedAndTheOldFileStays) {
    ASSERT_TRUE(getenv("VEXAL_ISOLATED")) << "mounts a file system: runs only inside the isolated tree";
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("fullfs");
        // Mounting has to come before the directory is made, or the mount would hide it. The small
        // size lets the disk fill quickly.
        ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << strerror(errno);
        mkdir((home + "/.vexal").c_str(), 0755);
        cfgUpgradeEnabled = 0;
        VexalConfig* c = VexalConfigNew("dos");
        ASSERT_EQ(VexalConfigWrite("dos", c, 1), 0);
        std::string before = readFile(home + "/.vexal/dos.cfd");

        ASSERT_TRUE(cfgtest::fillFileSystem(home));
        c->memory = 32;
        // The old file must survive byte for byte, although the record now holds a different
        // memory value.
        EXPECT_EQ(VexalConfigWrite("dos", c, 1), CFG_SYSERR);
        EXPECT_EQ(readFile(home + "/.vexal/dos.cfd"), before);
        // ls -A also lists names starting with a point; grep drops dos.cfd, and test succeeds only
        // if nothing remains.
        EXPECT_EQ(system(("test -z \"$(ls -A '" + home + "/.vexal' | grep -v '^dos.cfd$')\"").c_str()), 0)
            << "no temporary file left behind";

        // With space available again the same record must be written, which shows that the failure
        // left nothing behind that blocks a retry.
        unlink((home + "/filler").c_str());
        EXPECT_EQ(VexalConfigWrite("dos", c, 1), 0);
        EXPECT_NE(readFile(home + "/.vexal/dos.cfd").find("memory=32\n"), std::string::npos);
        VexalConfigFree(c);
        umount(home.c_str());
    });
}

}  // namespace
