// Running the configuration upgrade program, once per process.
#include "cfg_internal.h"

#include "vexaldiag.h"
#include "vxlenv.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr char kUpgradeProgram[] = "/bin/corvath";
constexpr int kExecFailed = CFG_SYSERR;
bool upgradeRan = false;
}  // namespace

void VexalConfig_Upgrade() {
    if (upgradeRan || !cfgUpgradeEnabled) return;
    const char* installed = getSTATICVEXAL();
    if (!installed) return;
    // Set before the steps that can fail, so a failed join or fork is not tried again in this
    // process. The returns above leave it false, and a later call may still start the program.
    upgradeRan = true;
    char* program = cfgJoin(installed, kUpgradeProgram);
    if (!program) {
        VEXAL_DIAG_ERROR("VexalConfig_Upgrade: malloc failed %d\n", errno);
        return;
    }
    struct sigaction dfl {}, saved {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Were SIGCHLD ignored, the kernel would reap the child itself and waitpid would fail with
    // ECHILD instead of giving the exit status.
    sigaction(SIGCHLD, &dfl, &saved);
    pid_t pid = fork();
    if (pid == 0) {
        // The program runs as the user alone, whatever ids this process holds.
        release_privs(RELEASE_PRIVS_FOREVER);
        char* const argv[] = {const_cast<char*>("corvath"), nullptr};
        execv(program, argv);
        // _exit, not exit: the child must not run the parent's atexit handlers or flush its copied
        // stdio buffers.
        _exit(kExecFailed);
    }
    int status = 0;
    pid_t waited = -1;
    if (pid > 0) {
        do waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
    }
    VEXAL_DIAG_TRACE("VexalConfig_Upgrade: pid = %d, status = %d, stat_loc = %d, errno = %d\n", pid, waited, status,
                     errno);
    sigaction(SIGCHLD, &saved, nullptr);
    free(program);
}
