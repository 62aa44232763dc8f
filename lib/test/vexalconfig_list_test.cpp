// Listing the caller's configurations: which files count, the names cut at their
// last point, the directory's reading order, and the failures.
#include "vexalconfig.h"

#include "cfg_test_support.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// The configuration directory of a fresh home holding the files; the upgrade
// program is off.
std::string homeWith(const std::string& name, const Names& files) {
    std::string home = cfgtest::useScratchHome(name);
    std::string dir = home + "/.vexal";
    mkdir(dir.c_str(), 0755);
    for (const std::string& f : files) cfgtest::writeFile(dir + "/" + f, "");
    cfgUpgradeEnabled = 0;
    return dir;
}

// The files of the directory in its reading order that the listing keeps.
Names inReadingOrder(const std::string& dir, const Names& kept) {
    Names order;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        for (const std::string& k : kept)
            if (n == k + ".cfd" || n == k + ".cfw") order.push_back(k);
    }
    closedir(d);
    return order;
}

struct ListCase {
    const char* what;
    Names files;
    Names names;  // in any order; the test takes the reading order from the directory
};

TEST(ConfigList, KeepsConfigurationFilesInReadingOrder) {
    const ListCase cases[] = {
        {"suffixes", {"a.cfd", "b.cfw", "c.cfd.bak", ".tmp1234.cfd", "x.CFD", ".cfd"}, {"a", "b"}},
        {"points", {"my.config.cfd"}, {"my.config"}},
        {"empty", {}, {}},
        {"many", {"m1.cfd", "m2.cfw", "m3.cfd", "m4.cfw", "m5.cfd", "m6.cfd", "z.cfd~"},
         {"m1", "m2", "m3", "m4", "m5", "m6"}},
        {"short names", {"q.cfd", "cfd", ".cfw", "w.cfwx"}, {"q"}},
    };
    for (const ListCase& c : cases) {
        inFreshProcess([&c] {
            std::string dir = homeWith(std::string("list-") + c.what, c.files);
            char** names = nullptr;
            int count = -1;
            ASSERT_EQ(VexalConfigList(&names, &count), 0) << c.what;
            Names got(names, names + count);
            EXPECT_EQ(got, inReadingOrder(dir, c.names)) << c.what;
            EXPECT_EQ(got.size(), c.names.size()) << c.what;
            freeStringArray(names, count);
        });
    }
}

TEST(ConfigList, UnreadableDirectoryGivesBadDir) {
    // A directory that the (unprivileged) caller cannot read.
    inFreshProcess([] {
        std::string dir = homeWith("list-unreadable", {"a.cfd"});
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0), 0);
        if (getuid() == 0) {
            ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
        }
        char** names = nullptr;
        int count = -1;
        EXPECT_EQ(VexalConfigList(&names, &count), CFG_BAD_DIR);
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(count, -1);
    });
    // A configuration "directory" that is a file.
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("list-notdir");
        cfgtest::writeFile(home + "/.vexal", "");
        cfgUpgradeEnabled = 0;
        char** names = nullptr;
        int count = -1;
        EXPECT_EQ(VexalConfigList(&names, &count), CFG_BAD_DIR);
    });
}

}  // namespace
