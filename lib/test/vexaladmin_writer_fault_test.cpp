// The token writer under faults: another process holding the lock, writers
// racing, a writer killed before its rename, a full file system.
#include "vexaladmin.h"
#include "vexalconfig.h"

#include "adm_writer_support.h"
#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace admtest;

// A writer of this program dies at its first rename when this is set.
static bool killAtRename = false;
// Defined in the test program, this stands in for the C library's rename in calls that resolve to
// it. The real work goes through renameat, because calling rename here would recurse. SIGKILL
// cannot be caught, so the dying writer runs no cleanup.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (killAtRename) raise(SIGKILL);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

// Another writer replaces the tokens file between a writer's open and its lock
// (seen by the writer's first look at the locked file) when this is set.
static bool replaceWhileLocking = false;
// Declared ahead because the hook below calls it, while its body needs kTokens, defined further
// down.
static void replaceTokensFile();
extern "C" int fstat(int fd, struct stat* st) noexcept {
    if (replaceWhileLocking) {
        // Cleared before the replacement, so an fstat made while the files are being written
        // passes straight through instead of recursing. It also means the swap happens once, and a
        // writer that looks again finds a stable file.
        replaceWhileLocking = false;
        replaceTokensFile();
    }
    // An empty path with AT_EMPTY_PATH makes fstatat report on fd itself, which is what fstat
    // would answer.
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}

namespace {

const char kTokens[] = "$PRINTER\nlaser:laser.prt:Laser printer\n$COM1\n$COM2\n$CUSTOM\n$DOSDRIVE\n$MOUSE\n$EMS\n";
const char kLaser[] = "attachtype=spooler\nfailureaction=warn\nprintercommand=lp -d laser\n";

// The lock peer: a Python process holding the writers' lock on the tokens file.
struct LockPeer {
    // Stays -1 when no peer holds the lock; callers must check it before release().
    pid_t pid = -1;
    int input = -1;
};

// Returns only after the peer has printed "locked", so a caller with a positive pid can count on
// the lock being held. The peer is a separate process, started with its standard input and output
// on two pipes.
LockPeer holdLock() {
    int toPeer[2], fromPeer[2];
    LockPeer peer;
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return peer;
    fflush(stdout);
    peer.pid = fork();
    if (peer.pid == 0) {
        dup2(toPeer[0], 0);
        dup2(fromPeer[1], 1);
        // Left open here, the peer's own copy of the write end would keep it from ever seeing the
        // end of its input.
        close(toPeer[1]);
        close(fromPeer[0]);
        execlp("python3", "python3", VEXAL_HOLD_LOCK_SCRIPT, ADM_TOKENS_FILE, static_cast<char*>(nullptr));
        // Reached only when exec fails. The exit closes the pipe, which ends the parent's read
        // loop without "locked".
        _exit(127);
    }
    close(toPeer[0]);
    // The parent must drop its copy of the write end, or read would never return 0 after the
    // peer's death.
    close(fromPeer[1]);
    peer.input = toPeer[1];
    // Its lines up to "locked", or the end of its output.
    std::string line, said;
    char c;
    bool locked = false;
    // Reads byte by byte, to stop right at the newline after "locked". An interrupted read is
    // tried again; end of output or another error ends the loop. All the text is kept in said for
    // the failure message, while line holds only the current line.
    for (ssize_t n; !locked && ((n = read(fromPeer[0], &c, 1)) > 0 || (n < 0 && errno == EINTR));) {
        if (n <= 0) continue;
        said += c;
        if (c != '\n') line += c;
        else if (line == "locked") locked = true;
        else line.clear();
    }
    close(fromPeer[0]);
    if (!locked) {
        ADD_FAILURE() << "the lock peer said [" << said << "]";
        peer.pid = -1;
    }
    return peer;
}

// Closing the pipe gives the peer the end of its input, and waitpid returns once it has exited.
// Its lock is gone by then, so the next writer call cannot meet it.
void release(LockPeer& peer) {
    close(peer.input);
    int status = 0;
    waitpid(peer.pid, &status, 0);
}

class WriterFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        installDatabase(kTokens, {{"laser.prt", kLaser}});
        before_ = adminListing();
    }
    // Compares contents only, not the listing, since a killed writer may leave temporaries behind.
    void unchanged(const std::string& what) {
        EXPECT_EQ(adminFile("tokens"), kTokens) << what;
        EXPECT_EQ(adminFile("laser.prt"), kLaser) << what;
    }
    std::vector<std::string> before_;
};

TEST_F(WriterFaults, AnotherProcessHoldsTheLock) {
    LockPeer peer = holdLock();
    ASSERT_GT(peer.pid, 0) << "the Python lock peer did not start";
    Record r = spooler("lp -d other");
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer 2", r.get(), 0), ADM_LOCK);
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Laser", r.get(), 1), ADM_LOCK);
    EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_PRINTER, "laser"), ADM_LOCK);
    unchanged("while the lock is held");
    EXPECT_EQ(adminListing(), before_);
    release(peer);
    // The same call that was refused above now succeeds, so the refusal came from the lock and not
    // from the arguments.
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer 2", r.get(), 0), ADM_NO_ERROR);
}

TEST_F(WriterFaults, RacingWritersLoseNoToken) {
    constexpr int kWriters = 6, kTokensEach = 5;
    std::vector<pid_t> writers;
    fflush(stdout);
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // One bit for each token added, handed to the parent as the exit status: five
            // successes give 31. A status carries 8 bits, so kTokensEach must not exceed 8.
            int added = 0;
            Record r = drive("/srv/share", 0);
            for (int t = 0; t < kTokensEach; ++t) {
                std::string name = "w" + std::to_string(w) + "t" + std::to_string(t);
                int code = ADM_LOCK;
                // Only ADM_LOCK is retried. With 100 microseconds between tries, a writer sleeps
                // at least 2 seconds in all before it gives up.
                for (int attempt = 0; attempt < 20000 && code == ADM_LOCK; ++attempt) {
                    code = VexalAdminAddToken(ADM_CLASS_DOSDRIVE, name.c_str(), "Racing", r.get(), 0);
                    if (code == ADM_LOCK) usleep(100);
                }
                if (code == ADM_NO_ERROR) added |= 1 << t;
            }
            _exit(added);
        }
        writers.push_back(pid);
    }
    int reported = 0;
    Record r = drive("/srv/share", 0);
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
        ASSERT_TRUE(WIFEXITED(status));
        for (int t = 0; t < kTokensEach; ++t) {
            // Only tokens reported as added are looked up here; one that is missing was
            // overwritten by a racing writer's copy of the file.
            if (!(WEXITSTATUS(status) & (1 << t))) continue;
            ++reported;
            std::string name = "w" + std::to_string(w) + "t" + std::to_string(t);
            EXPECT_TRUE(tokenReadsBack(ADM_CLASS_DOSDRIVE, name.c_str(), *r)) << "reported as added";
        }
    }
    EXPECT_EQ(reported, kWriters * kTokensEach) << "every writer gets its turn";
    char** names = nullptr;
    char** descriptions = nullptr;
    int count = 0;
    ASSERT_EQ(VexalAdminGetTokens(ADM_CLASS_DOSDRIVE, &names, &descriptions, &count), 0);
    // $DOSDRIVE starts empty, so the count must be exactly the reported 30, with no doubles.
    EXPECT_EQ(count, reported);
    freeStringArray(names, count);
    freeStringArray(descriptions, count);
}

TEST_F(WriterFaults, WriterKilledBeforeItsRename) {
    Record r = spooler("lp -d replaced");
    const struct {
        const char* what;
        const char* name;
        int update;
    } cases[] = {{"replacing laser", "laser", 1}, {"adding lp2", "lp2", 0}};
    for (const auto& k : cases) {
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set after the fork, so only the child's copy changes and the parent can still
            // rename.
            killAtRename = true;
            VexalAdminAddToken(ADM_CLASS_PRINTER, k.name, "Changed", r.get(), k.update);
            // Reached only if the writer never called rename; the parent then sees a normal exit
            // and the check for SIGKILL fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k.what;
        unchanged(k.what);
        // Only the dead writer's temporaries are new.
        for (const std::string& name : adminListing()) {
            if (name == "tokens" || name == "laser.prt") continue;
            EXPECT_TRUE(name.rfind(".tokens", 0) == 0 || name.rfind(".detail", 0) == 0) << name;
        }
    }
    // Neither the dead writers' lock nor their leftover temporaries may stop a later change.
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Changed", r.get(), 1), ADM_NO_ERROR);
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "laser", *r));
}

TEST_F(WriterFaults, FileReplacedBeforeTheLockIsReopened) {
    Record r = spooler("lp -d lp2");
    replaceWhileLocking = true;
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer 2", r.get(), 0), ADM_NO_ERROR);
    // Proves that the hook fired during the call.
    EXPECT_FALSE(replaceWhileLocking);
    // Holding both other and lp2 shows that the writer worked from the replacement. Had it kept to
    // the file it first opened, the line of other would be lost.
    EXPECT_EQ(adminFile("tokens"), "$PRINTER\nlaser:laser.prt:Laser printer\nother:other.prt:Other writer\n"
                                   "lp2:lp2.prt:Printer 2\n$COM1\n$COM2\n$CUSTOM\n$DOSDRIVE\n$MOUSE\n$EMS\n");
}

// Does not use the fixture, because the small file system must be mounted before the database is
// installed in it.
TEST(WriterFullDisk, FailedChangesLeaveTheOldFiles) {
    ASSERT_TRUE(getenv("VEXAL_ISOLATED")) << "mounts a file system: runs only inside the isolated tree";
    ASSERT_EQ(system("mkdir -p /usr/vexal/admin"), 0);
    ASSERT_EQ(mount("tmpfs", ADM_DIR, "tmpfs", 0, "size=64k,mode=0755"), 0) << strerror(errno);
    installDatabase(kTokens, {{"laser.prt", kLaser}});
    std::vector<std::string> before = adminListing();
    ASSERT_TRUE(cfgtest::fillFileSystem(ADM_DIR));
    Record r = spooler(("lp -d " + std::string(200, 'q')).c_str());
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Laser printer", r.get(), 1), ADM_SYSERR);
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer 2", r.get(), 0), ADM_SYSERR);
    EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_PRINTER, "laser"), ADM_SYSERR);
    EXPECT_EQ(adminFile("tokens"), kTokens);
    EXPECT_EQ(adminFile("laser.prt"), kLaser);
    // The listing is sorted, and "filler" comes before "laser.prt".
    before.insert(before.begin(), "filler");
    EXPECT_EQ(adminListing(), before) << "no temporary file left";
    unlink((std::string(ADM_DIR) + "/filler").c_str());
    // With the space free again, the add that failed above goes through.
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer 2", r.get(), 0), ADM_NO_ERROR);
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "lp2", *r));
    umount(ADM_DIR);
}

}  // namespace

// What the other writer leaves: its token added, its file renamed into place.
static void replaceTokensFile() {
    std::string text = kTokens;
    text.insert(text.find("$COM1"), "other:other.prt:Other writer\n");
    cfgtest::writeFile(adminPath("other.prt"), kLaser, 0664);
    cfgtest::writeFile(adminPath(".other"), text, 0664);
    // The rename gives the path a new file, while a descriptor opened earlier still refers to the
    // old one. Calling renameat directly keeps clear of the rename hook.
    renameat(AT_FDCWD, adminPath(".other").c_str(), AT_FDCWD, ADM_TOKENS_FILE);
}
