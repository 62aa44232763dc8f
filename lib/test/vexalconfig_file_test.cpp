// Configuration files: golden round trips, the reader's header and version rules,
// the writer's atomic replacement, deletion and the personal drive's directory.
#include "vexalconfig.h"

#include "cfg_test_support.h"
#include "fake_sysnode.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using cfgtest::exists;
using cfgtest::readFile;
using cfgtest::writeFile;

namespace {

// When set, rename() keeps a copy of the file it is asked to move, with the
// number of fsync calls made so far, and kills the process before the move
// happens: a crash between writing and renaming.
bool killAtRename = false;
// Counts calls across the whole process, so a test that checks the number has to zero it right
// before the write it watches.
int fsyncs = 0;

}  // namespace

// Defining fsync in the test program puts this version ahead of the C library's for calls bound to
// that symbol. It enters the kernel through syscall, since calling fsync by name would come
// straight back here. The result and errno are those of the real call.
extern "C" int fsync(int fd) {
    ++fsyncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

// Stands in for the C library's rename in the same way; __THROW matches the exception
// specification of glibc's declaration. With killAtRename off it simply renames, so the other
// tests replace files as usual.
extern "C" int rename(const char* from, const char* to) __THROW {
    if (killAtRename) {
        // The count becomes text before the copy is written, so it covers only syncs requested
        // ahead of the rename. Saving under a second name leaves the temporary file itself
        // untouched.
        cfgtest::writeFile(std::string(from) + ".seen", "fsyncs=" + std::to_string(fsyncs) + "\n" + readFile(from));
        // SIGKILL cannot be caught, so no cleanup code or exit handler runs and the temporary file
        // stays on disk for the parent to find.
        kill(getpid(), SIGKILL);
    }
    return static_cast<int>(syscall(SYS_rename, from, to));
}

namespace {

const std::string kFixtures = VEXAL_CONFIG_FIXTURES;

// A home with an empty configuration directory; the upgrade program is off.
std::string freshHome(const std::string& name) {
    std::string home = cfgtest::useScratchHome(name);
    // The result is ignored, so a second call for the same name passes over a directory that
    // already exists. The test that kills the writer needs this, as it prepares one home twice.
    mkdir((home + "/.vexal").c_str(), 0755);
    cfgUpgradeEnabled = 0;
    return home;
}

// Feeds the text straight to InputFile, without the name lookup of VexalConfigRead. A file that
// cannot be opened gives null too, so callers expecting null also check config_errno.
VexalConfig* readText(const std::string& dir, const std::string& text, int upgrade = 0) {
    std::string path = dir + "/input.cfd";
    writeFile(path, text);
    FILE* f = fopen(path.c_str(), "r");
    return f ? InputFile(f, "input", upgrade) : nullptr;
}

TEST(ConfigFiles, GoldenFilesReadAndWriteBackByteForByte) {
    for (const char* golden : {"golden.cfd", "golden.cfw"}) {
        // A failed ASSERT returns from this lambda only, so the loop still goes on to the other
        // golden file.
        inFreshProcess([golden] {
            std::string home = freshHome(std::string("golden-") + golden);
            std::string suffix = strrchr(golden, '.');
            std::string source = kFixtures + "/" + golden;
            writeFile(home + "/.vexal/original" + suffix, readFile(source));
            VexalConfig* c = VexalConfigRead(nullptr, "original");
            ASSERT_NE(c, nullptr) << golden << " cfgErrno " << cfgErrno;
            EXPECT_EQ(config_errno, 0) << golden;
            EXPECT_EQ(cfgReadStatus, 0) << golden;
            // The name carries no suffix: the writer must pick it from the session kind, so a
            // record read from original.cfw has to turn up as copy.cfw.
            ASSERT_EQ(VexalConfigWrite("copy", c, 1), 0) << golden;
            EXPECT_EQ(cfgtest::diffFiles(source, home + "/.vexal/copy" + suffix), 0) << golden;
            VexalConfigFree(c);
        });
    }
}

TEST(ConfigFiles, HandWrittenFileIsWrittenInTheWritersForm) {
    inFreshProcess([] {
        std::string home = freshHome("handwritten");
        writeFile(home + "/.vexal/hand.cfd", readFile(kFixtures + "/handwritten.cfd"));
        VexalConfig* c = VexalConfigRead(nullptr, "hand");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->memory, 8);
        EXPECT_EQ(c->customdevcount, 0);
        EXPECT_EQ(c->lpt1, nullptr);
        // Writing under the name it was read from replaces the hand-made text, so the comparison
        // is with a separate fixture that holds the expected layout.
        ASSERT_EQ(VexalConfigWrite("hand", c, 1), 0);
        EXPECT_EQ(cfgtest::diffFiles(kFixtures + "/handwritten.written.cfd", home + "/.vexal/hand.cfd"), 0);
        VexalConfigFree(c);
    });
}

struct ReadCase {
    const char* what;
    std::string text;
    // Whether InputFile returns a record at all. A fault in the header gives none; a version
    // mismatch or a bad body line still gives one, with the error reported beside it.
    bool record;
    int config_errno;
};

TEST(ConfigFiles, HeaderAndVersionRules) {
    const std::string body = "session=dos\nversion=500-1\n";
    // The header lasts until both session and version have been seen, in either order, and an
    // unknown key between them is fatal. In the bad body row, nosuch=1 and then ems=x both fail,
    // and the expected code is that of ems=x: the later error is the one left standing. Every row
    // that expects a record must contain memory=4, because the loop below checks for it.
    const ReadCase cases[] = {
        {"first key is not session or version", "memory=4\nsession=dos\nversion=500-1\n", false, CFG_BAD_NAME},
        {"empty file", "", false, CFG_BAD_NAME},
        {"only comments", "# one\n\n# two\n", false, CFG_BAD_NAME},
        {"bad session word", "session=os2\nversion=500-1\n", false, CFG_PARSE_BAD_SESSION},
        {"bad line in header", "version=500-1\nnosuch=1\nsession=dos\n", false, CFG_PARSE_VARIABLE},
        {"no version line", "session=dos\nmemory=4\n", true, CFG_BAD_VERSION},
        {"old version", "session=dos\nversion=400-2\nmemory=4\n", true, CFG_BAD_VERSION},
        {"newer version", "session=dos\nversion=500-2\nmemory=4\n", true, CFG_BAD_VERSION},
        {"current version, either order", "# c\n\nversion=500-1\nsession=win95\nmemory=4\n", true, 0},
        {"bad body line, the rest applies", body + "nosuch=1\nmemory=4\nems=x\nems=3\n", true, CFG_PARSE_NUMBER},
        {"last line without newline", body + "memory=4", true, 0},
        {"over-long body line", body + "run=" + std::string(1100, 'r') + "\nmemory=4\n", true, CFG_PARSE_INTERNAL_ERROR},
        {"over-long header line", "# " + std::string(1100, 'c') + "\n" + body, false, CFG_PARSE_INTERNAL_ERROR},
    };
    inFreshProcess([&cases] {
        std::string dir = freshHome("header");
        for (const auto& k : cases) {
            VexalConfig* c = readText(dir, k.text);
            EXPECT_EQ(c != nullptr, k.record) << k.what;
            EXPECT_EQ(config_errno, k.config_errno) << k.what;
            if (c) {
                // Shows that the body was applied despite the reported error, even where memory=4
                // follows a bad or over-long line.
                EXPECT_EQ(c->memory, 4) << k.what;
                EXPECT_EQ(c->run, nullptr) << k.what << ": an over-long line is not read in pieces";
                // Only the bad body row has this text. The good ems=3 must take effect although
                // ems=x was rejected just before it.
                if (k.text.find("ems=3") != std::string::npos) {
                    EXPECT_EQ(c->ems, 3) << k.what;
                }
                VexalConfigFree(c);
            }
        }
    });
}

TEST(ConfigFiles, EnhancedModeIsCheckedInTheHeaderOnly) {
    inFreshProcess([] {
        std::string dir = freshHome("enhanced");
        fakenode::answerOpen(SYSCALL_GENERIC_NODE, {0});  // the module refuses enhanced mode
        fakenode::answerRequests({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
        // Here windowsmode stands before version, so it still belongs to the header, and the
        // refusal costs the whole record.
        VexalConfig* c = readText(dir, "session=win95\nwindowsmode=enhanced\nversion=500-1\n");
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(config_errno, CFG_NO_ENH_MODE);
        // The same three lines with windowsmode moved after version put it in the body. The record
        // survives without an error, and the mode falls back to standard.
        c = readText(dir, "session=win95\nversion=500-1\nwindowsmode=enhanced\n");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(config_errno, 0);
        EXPECT_EQ(c->windowsmode, CFG_WINMODE_STANDARD);
        VexalConfigFree(c);
    });
}

TEST(ConfigFiles, ReadFindsEitherSuffix) {
    inFreshProcess([] {
        std::string home = freshHome("suffixes");
        writeFile(home + "/.vexal/both.cfd", "session=dos\nversion=500-1\nmemory=2\n");
        writeFile(home + "/.vexal/both.cfw", "session=win95\nversion=500-1\nmemory=32\n");
        writeFile(home + "/.vexal/winonly.cfw", "session=win3x\nversion=500-1\n");
        VexalConfig* c = VexalConfigRead(nullptr, "both");
        ASSERT_NE(c, nullptr);
        // With both files present the .cfd one wins: 2 comes from both.cfd, while both.cfw would
        // have given 32.
        EXPECT_EQ(c->memory, 2);
        // These flags separate a value taken from the file from one left at its default. The
        // indexes must stay in step with the library's item numbering.
        EXPECT_TRUE(cfgItemRead[21]) << "memory was read";
        EXPECT_FALSE(cfgItemRead[22]) << "ems was not";
        VexalConfigFree(c);
        c = VexalConfigRead(nullptr, "winonly");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->session, CFG_SESSION_WIN3X);
        VexalConfigFree(c);

        EXPECT_EQ(VexalConfigRead(nullptr, "missing"), nullptr);
        EXPECT_EQ(cfgErrno, CFG_SYSERR);
        std::string longName(251, 'n');
        EXPECT_EQ(VexalConfigRead(nullptr, longName.c_str()), nullptr);
        EXPECT_EQ(cfgErrno, CFG_BAD_NAME);

        EXPECT_EQ(VexalConfigExists(nullptr, "both"), 1);
        EXPECT_EQ(VexalConfigExists(nullptr, "winonly"), 1);
        EXPECT_EQ(VexalConfigExists(nullptr, "missing"), 0);
        // The long read above already left CFG_BAD_NAME here; clearing it proves that
        // VexalConfigExists sets the code itself.
        cfgErrno = 0;
        EXPECT_EQ(VexalConfigExists(nullptr, longName.c_str()), 0);
        EXPECT_EQ(cfgErrno, CFG_BAD_NAME);
    });
}

TEST(ConfigFiles, SystemConfigurationIsTheTemplateOfANewRecord) {
    inFreshProcess([] {
        freshHome("system");
        // VARVEXAL must be set by this point, as a std::string cannot be built from a null
        // pointer.
        std::string dir = std::string(getenv("VARVEXAL")) + "/.vexal";
        mkdir(dir.c_str(), 0755);
        writeFile(dir + "/office.cfw", "session=win3x\nversion=500-1\nmemory=12\n");
        VexalConfig* c = VexalConfigNew("office");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->session, CFG_SESSION_WIN3X);
        EXPECT_EQ(c->memory, 12);
        VexalConfigFree(c);
        // No system file has this name, so the built-in default of 1 applies and nothing of
        // office's 12 carries over into the next record.
        c = VexalConfigNew("other");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->memory, 1);
        VexalConfigFree(c);
    });
}

TEST(ConfigWrite, NameCheck) {
    inFreshProcess([] {
        std::string home = freshHome("names");
        VexalConfig* c = VexalConfigNew("dos");
        // The last argument turns the name check on. A space, a path separator or 251 characters
        // is refused with 1, whereas 0 lets the name with a space through further down.
        EXPECT_EQ(VexalConfigWrite("my config", c, 1), CFG_BAD_NAME);
        EXPECT_EQ(VexalConfigWrite("../escape", c, 1), CFG_BAD_NAME);
        EXPECT_EQ(VexalConfigWrite(std::string(251, 'n').c_str(), c, 1), CFG_BAD_NAME);
        EXPECT_FALSE(exists(home + "/.vexal/my config.cfd"));
        EXPECT_EQ(VexalConfigWrite("Work-2", c, 1), 0);
        EXPECT_EQ(VexalConfigWrite(".tmp start", c, 0), 0);
        EXPECT_TRUE(exists(home + "/.vexal/.tmp start.cfd"));
        // Null arguments are rejected even with the name check off.
        EXPECT_EQ(VexalConfigWrite(nullptr, c, 0), CFG_PARSE_INTERNAL_ERROR);
        EXPECT_EQ(VexalConfigWrite("x", nullptr, 0), CFG_PARSE_INTERNAL_ERROR);
        struct stat st;
        ASSERT_EQ(stat((home + "/.vexal/Work-2.cfd").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        VexalConfigFree(c);
    });
}

TEST(ConfigWrite, ChangeOfKindRemovesTheOtherFile) {
    inFreshProcess([] {
        std::string home = freshHome("kinds");
        VexalConfig* c = VexalConfigNew("dos");
        ASSERT_EQ(VexalConfigWrite("kind", c, 1), 0);
        EXPECT_TRUE(exists(home + "/.vexal/kind.cfd"));
        // The session kind decides the suffix, so this one change moves the record from kind.cfd
        // to kind.cfw.
        c->session = CFG_SESSION_WIN9X;
        ASSERT_EQ(VexalConfigWrite("kind", c, 1), 0);
        EXPECT_TRUE(exists(home + "/.vexal/kind.cfw"));
        // A .cfd left behind would win over the new .cfw on the next read, and the read below
        // would return the outdated DOS record.
        EXPECT_FALSE(exists(home + "/.vexal/kind.cfd"));
        VexalConfigFree(c);
        c = VexalConfigRead(nullptr, "kind");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->session, CFG_SESSION_WIN9X);
        VexalConfigFree(c);
    });
}

// The files of the configuration directory other than the one named.
std::string leftovers(const std::string& dir, const std::string& keep) {
    std::string out;
    // The shell's * skips names that begin with a point, so temporary files need a pattern of
    // their own.
    for (const char* pattern : {"/.tmp*", "/*"}) {
        // Adding 1 drops the leading slash, which makes the pattern relative to the directory just
        // entered. The directory is put in single quotes and so must not contain one. A pattern
        // without a match only causes an error message, which is discarded.
        std::string cmd = "cd '" + dir + "' && ls -d " + (pattern + 1) + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char name[512];
        while (p && fgets(name, sizeof name, p)) {
            std::string n(name, strcspn(name, "\n"));
            // Each name is followed by a space, so callers can compare the result with an empty
            // string or cut out the first name at the first space.
            if (n != keep) out += n + " ";
        }
        if (p) pclose(p);
    }
    return out;
}

TEST(ConfigWrite, FailedHandlerLeavesTheOldFileAndNoTemporary) {
    inFreshProcess([] {
        std::string home = freshHome("handler");
        VexalConfig* c = VexalConfigNew("dos");
        ASSERT_EQ(VexalConfigWrite("keep", c, 1), 0);
        std::string before = readFile(home + "/.vexal/keep.cfd");
        c->memory = 64;
        // This drive kind makes the write fail. The memory change above is valid by itself, so it
        // would show up in keep.cfd if the old file were touched before the failure.
        c->drives[5].kind = 9;
        EXPECT_EQ(VexalConfigWrite("keep", c, 1), CFG_PARSE_INTERNAL_ERROR);
        EXPECT_EQ(readFile(home + "/.vexal/keep.cfd"), before);
        EXPECT_EQ(leftovers(home + "/.vexal", "keep.cfd"), "");
        VexalConfigFree(c);
    });
}

TEST(ConfigWrite, KilledBeforeTheRenameLeavesTheOldFile) {
    // The name has to lead to the same directory here, in the fresh process and in the forked
    // child, since the parent inspects the files the others leave.
    std::string home = cfgtest::scratchDir("killed");
    inFreshProcess([] {
        freshHome("killed");
        VexalConfig* c = VexalConfigNew("dos");
        ASSERT_EQ(VexalConfigWrite("dos", c, 1), 0);
        VexalConfigFree(c);
    });
    std::string before = readFile(home + "/.vexal/dos.cfd");
    ASSERT_NE(before, "");
    // A direct fork gives the parent the raw wait status, which must show death by SIGKILL.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        freshHome("killed");
        VexalConfig* c = VexalConfigNew("dos");
        c->memory = 32;
        killAtRename = true;
        // Set after the child has prepared its home and record, so that only the syncs of the
        // write below are counted.
        fsyncs = 0;
        VexalConfigWrite("dos", c, 1);
        // Reached only if the write returns without going through rename; the normal exit then
        // fails the parent's check for a signal.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(readFile(home + "/.vexal/dos.cfd"), before);
    // Everything had reached the temporary file, and had been synced, before the
    // rename was asked for.
    std::string seen = leftovers(home + "/.vexal", "dos.cfd");
    // The directory now holds the temporary file and its .seen copy. The shorter name sorts first,
    // being a prefix of the other, so the text up to the first space is the temporary file's name.
    std::string tmp = seen.substr(0, seen.find(' '));
    std::string written = readFile(home + "/.vexal/" + tmp + ".seen");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: exactly one sync before the rename.
    EXPECT_EQ(written.rfind("fsyncs=1\n", 0), 0u) << written.substr(0, 20);
    EXPECT_NE(written.find("memory=32\n"), std::string::npos);
    // The last 19 characters are the whole final line, 18 visible ones and the newline, so a file
    // cut short would not match.
    EXPECT_EQ(written.substr(written.size() - 19), "xcutandpaste=false\n");
}

TEST(ConfigDelete, RefusesTheStandardNamesAndRemovesTheFile) {
    inFreshProcess([] {
        std::string home = freshHome("delete");
        // Neither file exists in this new home, so the refusal depends on the name alone; an
        // ordinary missing name gives CFG_SYSERR instead.
        EXPECT_EQ(VexalConfigDelete("dos"), CFG_NOT_DEL);
        EXPECT_EQ(VexalConfigDelete("win"), CFG_NOT_DEL);
        EXPECT_EQ(VexalConfigDelete("absent"), CFG_SYSERR);
        // A Windows record is stored as old.cfw, so the deletion has to find that suffix from the
        // bare name.
        VexalConfig* c = VexalConfigNew("win");
        ASSERT_EQ(VexalConfigWrite("old", c, 1), 0);
        VexalConfigFree(c);
        EXPECT_EQ(VexalConfigDelete("old"), 0);
        EXPECT_FALSE(exists(home + "/.vexal/old.cfw"));
    });
}

TEST(ConfigFiles, PersonalDriveDirectoryIsMadeOnlyForADirectoryDriveAfterExpansion) {
    inFreshProcess([] {
        std::string home = freshHome("personal");
        std::string cwd = cfgtest::scratchDir("personal-cwd");
        // Working from an empty directory exposes a path used without expansion: home/pdrive would
        // then be created below cwd.
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        const std::string head = "session=dos\nversion=500-1\n";
        // The text has no personaldrive line, yet the directory of drive c must be made, at the
        // expanded place.
        VexalConfig* c = readText(home, head + "drive=c,unix,home/pdrive\n", 1);
        ASSERT_NE(c, nullptr);
        VexalConfigFree(c);
        struct stat st;
        ASSERT_EQ(stat((home + "/pdrive").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_FALSE(exists(cwd + "/home"));

        // Drive d is named as the personal drive but is not a directory drive, so its second field
        // must not be taken for a path.
        c = readText(home, head + "drive=d,pshare\npersonaldrive=d\n", 1);
        ASSERT_NE(c, nullptr);
        VexalConfigFree(c);
        EXPECT_FALSE(exists(cwd + "/pshare"));
        EXPECT_FALSE(exists(home + "/pshare"));
    });
}

TEST(ConfigPaths, Expansion) {
    inFreshProcess([] {
        std::string home = freshHome("expand");
        std::string var = getenv("VARVEXAL");
        const struct {
            const char* location;
            int code;
            std::string result;
        } cases[] = {
            {"home/dosc", 0, home + "/dosc"},
            {"HOME", 0, home},
            {"VARVEXAL/dos/", 0, var + "/dos"},
            {"/usr/dos/", 0, "/usr/dos"},
            {"/", 0, "/"},
            {"NO_SUCH_SETTING_X/dos", 1, ""},
            {"", 3, ""},
        };
        for (const auto& k : cases) {
            // A marker that is neither null nor a usable string: a failing call that left the
            // pointer alone would be caught when it is read or freed below.
            char* result = reinterpret_cast<char*>(1);
            EXPECT_EQ(VexalConfigExpandPath(k.location, &result), k.code) << k.location;
            EXPECT_EQ(result ? std::string(result) : "", k.result) << k.location;
            free(result);
        }
        EXPECT_EQ(VexalConfigExpandPath(nullptr, nullptr), 3);
    });
}

TEST(ConfigPaths, OwnerNames) {
    inFreshProcess([] {
        std::string home = freshHome("owners");
        std::string var = getenv("VARVEXAL");
        EXPECT_EQ(VexalGet_My_ConfigDir(), home + "/.vexal");
        const struct {
            const char* owner;
            std::string file;
        } cases[] = {
            {nullptr, home + "/.vexal/dos.cfd"},
            {"someone", home + "/.vexal/dos.cfd"},
            {CFG_SYSTEM_OWNER, var + "/.vexal/dos.cfd"},
        };
        // While cfgOtherUser is unset, an owner such as someone still means the caller; only
        // CFG_SYSTEM_OWNER leads elsewhere.
        for (const auto& k : cases) {
            char* f = VexalMake_U_ConfigFilename(k.owner, "dos", ".cfd");
            ASSERT_NE(f, nullptr);
            // One side is a std::string, so this compares the characters and not the pointers.
            EXPECT_EQ(f, k.file) << (k.owner ? k.owner : "null");
            free(f);
        }
        char* d = VexalMake_U_ConfigDirname(CFG_SYSTEM_OWNER);
        EXPECT_EQ(std::string(d), var + "/.vexal");
        free(d);
        char* m = VexalMake_My_ConfigFilename("x", nullptr);
        EXPECT_EQ(std::string(m), home + "/.vexal/x");
        free(m);

        // Switched on only after the table, whose someone row needs it off. From here on names are
        // looked up as accounts, so the machine must have a root user whose home is /root.
        cfgOtherUser = 1;
        EXPECT_STREQ(VexalGet_U_HomeDir("root"), "/root");
        char* other = VexalMake_U_ConfigFilename("root", "dos", ".cfd");
        EXPECT_STREQ(other, "/root/.vexal/dos.cfd");
        free(other);
        EXPECT_EQ(VexalGet_U_HomeDir(CFG_SYSTEM_OWNER), var);
    });
}

TEST(ConfigPathsDeathTest, UnknownOwnerIsFatal) {
    // EXPECT_EXIT runs the call in a child process, so the exit with code 10 does not end the test
    // program. The flag is set in the parent too and must be cleared again for later tests.
    cfgUseUserNames = 1;
    EXPECT_EXIT(VexalGet_U_HomeDir("no-such-user-here"), ::testing::ExitedWithCode(10), "");
    cfgUseUserNames = 0;
}

}  // namespace
