// The parts of the configuration library that meet other processes: the Windows
// session lock against an independent lockf holder, and the upgrade program.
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
#include <sys/wait.h>
#include <unistd.h>

using cfgtest::exists;
using cfgtest::readFile;
using cfgtest::writeFile;

namespace {

// A Python process that opens the file and takes a lockf lock on its first byte,
// waiting for it ("wait") or not ("try"); it reports "opened", then "locked" or
// "busy", and holds on until released.
class PythonHolder {
  public:
    // Data written to in reaches the peer's standard input, and its output comes back through out.
    // If a pipe cannot be made, pid_ stays -1 and fromPeer_ null, so line() gives "(eof)" and
    // release() does nothing.
    PythonHolder(const std::string& path, const char* mode) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child drops its copies of the parent's ends; holding the write end of its own
            // input would keep it from ever seeing end of file there.
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", "-c", kScript, path.c_str(), mode, static_cast<char*>(nullptr));
            // Leaves at once if python3 cannot be started, without running the test program's exit
            // handlers; the parent then reads "(eof)".
            _exit(127);
        }
        close(in[0]);
        // As long as the parent kept this write end open, a peer that died would leave line()
        // waiting forever.
        close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = fdopen(out[0], "r");
    }
    ~PythonHolder() { release(); }
    // Blocks until the peer has printed a full line, which is how the tests order their steps:
    // after "locked" has been read, the lock is certainly held.
    std::string line() {
        char buf[64] = "";
        if (!fromPeer_ || !fgets(buf, sizeof buf, fromPeer_)) return "(eof)";
        return std::string(buf, strcspn(buf, "\n"));
    }
    // The newline ends the script's final readline, and the exit of the process drops its lock.
    // Waiting for that exit means the lock is free when this returns. Setting pid_ to -1 makes a
    // later call, such as the one from the destructor, do nothing.
    void release() {
        if (pid_ <= 0) return;
        if (write(toPeer_, "\n", 1) != 1) kill(pid_, SIGKILL);
        close(toPeer_);
        fclose(fromPeer_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    // Output to a pipe is buffered in blocks, so without flush the parent would not see a line
    // until the peer exited. Creating the file with mode 0600 matters when the peer comes first,
    // since the library refuses a lock file with mode 0644.
    static constexpr const char* kScript =
        "import fcntl, os, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
        "print('opened', flush=True)\n"
        "try:\n"
        "    flags = fcntl.LOCK_EX | (fcntl.LOCK_NB if sys.argv[2] == 'try' else 0)\n"
        "    fcntl.lockf(fd, flags, 1, 0, 0)\n"
        "    print('locked', flush=True)\n"
        "except OSError:\n"
        "    print('busy', flush=True)\n"
        "sys.stdin.readline()\n";
    pid_t pid_ = -1;
    int toPeer_ = -1;
    FILE* fromPeer_ = nullptr;
};

// A Windows record whose drive c, entry 2, is the given location, together with the expanded path
// expected for its lock. The directory and lockPath are those of winc whatever the location, so
// both fit only the default.
struct WinConfig {
    VexalConfig* c;
    std::string lockPath;
    explicit WinConfig(const std::string& home, const char* location = "home/winc") : c(VexalConfigNew("win")) {
        c->drives[2] = {CFG_DRIVE_DIRECTORY, CFG_DRIVE_MAP_WIN95, 0, strdup(location), 'c'};
        mkdir((home + "/winc").c_str(), 0755);
        lockPath = home + "/winc/.vexal_win95_lock";
    }
    ~WinConfig() { VexalConfigFree(c); }
};

std::string lockHome(const std::string& name) {
    std::string home = cfgtest::useScratchHome(name);
    cfgUpgradeEnabled = 0;
    return home;
}

TEST(WinSessionLock, DosSessionsNeedNoLock) {
    inFreshProcess([] {
        std::string home = lockHome("lock-dos");
        VexalConfig* dos = VexalConfigNew("dos");
        // A result of 1 means the session may go ahead, whether a lock was taken or none was
        // needed. The tests below also expect 0 for a lock held elsewhere, -2 for a refused lock
        // file and -3 for a location that cannot be used.
        EXPECT_EQ(VexalLockWinSession(dos), 1);
        EXPECT_EQ(VexalLockWinSession(nullptr), 1);
        EXPECT_FALSE(exists(home + "/.vexal_win95_lock"));
        VexalConfigFree(dos);
    });
}

TEST(WinSessionLock, HeldLockKeepsAnIndependentPeerOut) {
    inFreshProcess([] {
        std::string home = lockHome("lock-held");
        WinConfig win(home);
        ASSERT_EQ(VexalLockWinSession(win.c), 1);
        EXPECT_EQ(VexalLockWinSession(win.c), 1) << "a lock already held";
        struct stat st;
        // stat does not open the file. With POSIX record locks, closing any descriptor of the file
        // would drop the locks this process has on it.
        ASSERT_EQ(stat(win.lockPath.c_str(), &st), 0) << "the lock path is expanded";
        EXPECT_EQ(VexalWinSessionLockPath(), win.lockPath);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        {
            // The peer lives only within this block, so it has exited before the unlock and cannot
            // disturb the second attempt.
            PythonHolder peer(win.lockPath, "try");
            EXPECT_EQ(peer.line(), "opened");
            EXPECT_EQ(peer.line(), "busy");
        }
        VexalUnlockWinSession(win.c);
        PythonHolder peer(win.lockPath, "try");
        EXPECT_EQ(peer.line(), "opened");
        EXPECT_EQ(peer.line(), "locked");
    });
}

TEST(WinSessionLock, PeerHoldingTheLockMakesItBusy) {
    inFreshProcess([] {
        std::string home = lockHome("lock-peer");
        WinConfig win(home);
        // The peer creates the lock file here, so the library has to cope with a file it did not
        // make.
        PythonHolder peer(win.lockPath, "try");
        ASSERT_EQ(peer.line(), "opened");
        ASSERT_EQ(peer.line(), "locked");
        EXPECT_EQ(VexalLockWinSession(win.c), 0);
        // Returns only after the peer has exited, so the next attempt cannot run into a lock that
        // is still being dropped.
        peer.release();
        EXPECT_EQ(VexalLockWinSession(win.c), 1);
        VexalUnlockWinSession(win.c);
    });
}

// A peer that opened the file while it was locked gets the lock at the unlock;
// the file it locked must still be the one every later session locks.
TEST(WinSessionLock, NoSecondHolderAfterAnUnlock) {
    inFreshProcess([] {
        std::string home = lockHome("lock-handover");
        WinConfig win(home);
        ASSERT_EQ(VexalLockWinSession(win.c), 1);
        PythonHolder waiter(win.lockPath, "wait");
        // The peer must have the file open before the unlock. If unlocking removed the file, the
        // peer would lock a nameless one, and the next session would create and lock a new file
        // beside it.
        ASSERT_EQ(waiter.line(), "opened");
        VexalUnlockWinSession(win.c);
        ASSERT_EQ(waiter.line(), "locked");
        EXPECT_EQ(VexalLockWinSession(win.c), 0) << "the waiting peer holds it";
        // Asks again from another process, which must be refused as well.
        inFreshProcess([&win] { EXPECT_EQ(VexalLockWinSession(win.c), 0); });
    });
}

TEST(WinSessionLock, UnsafeLockFilesAreRefused) {
    inFreshProcess([] {
        std::string home = lockHome("lock-unsafe");
        WinConfig win(home);
        writeFile(win.lockPath, "", 0644);
        EXPECT_EQ(VexalLockWinSession(win.c), -2) << "mode 0644";
        unlink(win.lockPath.c_str());
        // The target has the accepted mode 0600, so only the link itself can be the reason for the
        // refusal.
        writeFile(home + "/elsewhere", "", 0600);
        ASSERT_EQ(symlink((home + "/elsewhere").c_str(), win.lockPath.c_str()), 0);
        EXPECT_EQ(VexalLockWinSession(win.c), -2) << "symbolic link";
        unlink(win.lockPath.c_str());
        mkdir(win.lockPath.c_str(), 0700);
        EXPECT_EQ(VexalLockWinSession(win.c), -2) << "directory";

        WinConfig missing(home, "home/nosuchdir");
        // The constructor makes winc and not this directory; the call ensures it is absent and
        // simply fails if it already is.
        rmdir((home + "/nosuchdir").c_str());
        EXPECT_EQ(VexalLockWinSession(missing.c), -3);
        // An unknown leading name cannot be expanded and gives the same result as a missing
        // directory.
        WinConfig unknown(home, "NO_SUCH_SETTING_X/c");
        EXPECT_EQ(VexalLockWinSession(unknown.c), -3);
    });
}

// The upgrade program stand-in records how it was started.
std::string installUpgradeProgram(const std::string& marker, const std::string& extra = "") {
    std::string dir = std::string(getenv("STATICVEXAL")) + "/bin";
    mkdir(dir.c_str(), 0755);
    // The delay lets a caller that does not wait find no marker yet. Each run appends one line
    // with the program's path, its argument count and its four user ids, for example
    // "/x/bin/corvath 0 Uid: 65534 65534 65534 65534"; tr turns the tabs into spaces. The extra
    // commands run before that line. The marker path is not quoted, so it must not contain spaces.
    writeFile(dir + "/corvath",
              "#!/bin/sh\n"
              "sleep 0.3\n" +
                  extra + "echo \"$0 $# $(grep '^Uid:' /proc/$$/status | tr -s '\\t' ' ')\" >> " + marker + "\n",
              0755);
    return dir + "/corvath";
}

// The marker gains one line per run, so this is the number of runs.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(ConfigUpgrade, RunsOnceWaitsForItsChildAndRestoresSigchld) {
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-once");
        std::string marker = home + "/marker";
        std::string program = installUpgradeProgram(marker);
        struct sigaction mine {}, seen {};
        mine.sa_handler = [](int) {};
        sigaction(SIGCHLD, &mine, nullptr);
        // A child that has ended but has not been waited for. An upgrade that waited for just any
        // child could collect this one, and the WNOHANG check below would then fail.
        pid_t decoy = fork();
        if (decoy == 0) _exit(0);
        usleep(50000);
        VexalConfig_Upgrade();
        std::string text = readFile(marker);
        EXPECT_EQ(lines(text), 1) << "waited for the program";
        EXPECT_EQ(text.rfind(program + " 0 ", 0), 0u) << text;
        EXPECT_EQ(waitpid(decoy, nullptr, WNOHANG), decoy) << "another child was left alone";
        sigaction(SIGCHLD, nullptr, &seen);
        EXPECT_EQ(seen.sa_handler, mine.sa_handler);
        // The second call must not start the program again, so the marker keeps its single line.
        VexalConfig_Upgrade();
        EXPECT_EQ(lines(readFile(marker)), 1);
    });
}

TEST(ConfigUpgrade, ProgramRunsWithoutAnyPrivilege) {
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-privs");
        // The program runs as an ordinary user and still has to create the marker in this
        // directory.
        chmod(home.c_str(), 0777);
        std::string marker = home + "/marker";
        installUpgradeProgram(marker);
        const uid_t nobody = 65534;
        // Leaves the real ids unprivileged and the effective and saved ones at 0, the state of a
        // set-user-ID root program. The test therefore has to start as root.
        ASSERT_EQ(setresgid(nobody, 0, 0), 0);
        ASSERT_EQ(setresuid(nobody, 0, 0), 0);
        VexalConfig_Upgrade();
        std::string text = readFile(marker);
        // The four numbers are the real, effective, saved and file system ids. A saved id of 0
        // would let the program regain root, so all of them have to change.
        EXPECT_NE(text.find(" Uid: 65534 65534 65534 65534"), std::string::npos) << text;
    });
}

TEST(ConfigUpgrade, SwitchedOffNothingRuns) {
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-off");
        installUpgradeProgram(home + "/marker");
        cfgUpgradeEnabled = 0;
        VexalConfig_Upgrade();
        // Asking for the directory can start the program by itself, so this route is tried as well
        // as the direct call.
        VexalGet_My_ConfigDir();
        EXPECT_FALSE(exists(home + "/marker"));
    });
}

TEST(ConfigUpgrade, FirstUseOfTheDirectoryWithoutConfigurations) {
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-first");
        installUpgradeProgram(home + "/marker");
        EXPECT_EQ(VexalGet_My_ConfigDir(), home + "/.vexal");
        EXPECT_EQ(lines(readFile(home + "/marker")), 1);
    });
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-present");
        installUpgradeProgram(home + "/marker");
        mkdir((home + "/.vexal").c_str(), 0755);
        writeFile(home + "/.vexal/dos.cfd", "session=dos\nversion=500-1\n");
        writeFile(home + "/.vexal/win.cfw", "session=win95\nversion=500-1\n");
        // With both dos.cfd and win.cfw in place there is nothing to set up, and the program stays
        // unused.
        VexalGet_My_ConfigDir();
        EXPECT_FALSE(exists(home + "/marker"));
    });
}

TEST(ConfigUpgrade, OldFileIsReadAgainAfterTheUpgrade) {
    // The program rewrites the configuration: the second read sees the new file.
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-reread");
        mkdir((home + "/.vexal").c_str(), 0755);
        // Having both standard files keeps the directory lookup from starting the program, so the
        // run below is due to the old version in dos.cfd.
        writeFile(home + "/.vexal/win.cfw", "session=win95\nversion=500-1\n");
        writeFile(home + "/.vexal/dos.cfd", "session=dos\nversion=400-1\nmemory=2\n");
        // The rewrite happens before the marker line is added. The value 7 can come only from a
        // second read, as the first file says 2.
        installUpgradeProgram(home + "/marker",
                              "printf 'session=dos\\nversion=500-1\\nmemory=7\\n' > \"$HOME/.vexal/dos.cfd\"\n");
        VexalConfig* c = VexalConfigRead(nullptr, "dos");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->memory, 7);
        EXPECT_EQ(config_errno, 0);
        VexalConfigFree(c);
    });
    // The program leaves it old: read without upgrading, reported out of date.
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-stays-old");
        mkdir((home + "/.vexal").c_str(), 0755);
        writeFile(home + "/.vexal/win.cfw", "session=win95\nversion=500-1\n");
        writeFile(home + "/.vexal/dos.cfd", "session=dos\nversion=400-1\nmemory=2\n");
        writeFile(home + "/.vexal/old2.cfd", "session=dos\nversion=300-1\n");
        installUpgradeProgram(home + "/marker");
        VexalConfig* c = VexalConfigRead(nullptr, "dos");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->memory, 2);
        EXPECT_EQ(config_errno, CFG_BAD_VERSION);
        VexalConfigFree(c);
        // This file is old too, but the program has already had its one run and must not be
        // started again.
        c = VexalConfigRead(nullptr, "old2");
        ASSERT_NE(c, nullptr);
        VexalConfigFree(c);
        EXPECT_EQ(lines(readFile(home + "/marker")), 1) << "once per process";
    });
    // A newer file is written back in the current form.
    inFreshProcess([] {
        std::string home = cfgtest::useScratchHome("upgrade-newer");
        cfgUpgradeEnabled = 1;
        mkdir((home + "/.vexal").c_str(), 0755);
        writeFile(home + "/.vexal/win.cfw", "session=win95\nversion=500-1\n");
        // Read through VexalConfigRead, a newer version is no error, unlike in the header table,
        // where InputFile runs with upgrade 0 and reports CFG_BAD_VERSION.
        writeFile(home + "/.vexal/dos.cfd", "session=dos\nversion=600-0\nmemory=3\n");
        VexalConfig* c = VexalConfigRead(nullptr, "dos");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(config_errno, 0);
        VexalConfigFree(c);
        EXPECT_NE(readFile(home + "/.vexal/dos.cfd").find("version=500-1\n"), std::string::npos);
    });
}

}  // namespace
