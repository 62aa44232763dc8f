/*
 * Runs the edit of a startup file as steps in a forked child: convert to a copy, edit, convert
 * back, a later step starting only when the one before ended with 0. startStartupEdit makes the
 * copy, counts the edit in runningEdits and registers editEnded, which lowers the count and
 * reports a failure once the child has ended.
 */
#include "startup_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "cmd_runner.h"
#include "spawn.h"
#include "vxlenv.h"

void (*editFailed)(int status, const char *kept_copy) = nullptr;
int runningEdits = 0;

namespace {

// Allocated by startStartupEdit and deleted by editEnded.
struct RunningEdit {
  std::string copy;
};

// The step's status: 0 when it exited with 0, else its exit number (1 when none).
int runStep(const std::vector<std::string> &args, const char *program) {
  std::vector<char *> argv = spawnVector(args);
  pid_t pid = spawnProgram(program, argv.data(), SpawnOutput::inherit);
  if (pid < 0) return SPAWN_EXEC_FAILED;
  int status = waitForChild(pid);
  if (exitedCleanly(status)) return 0;
  int number = exitNumber(status);
  // A failed wait gives -1, which must not pass for success or go into an exit status.
  return number > 0 ? number : EDIT_WRITE_BACK_FAILED;
}

std::string directoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the copy back in DOS form: into a new file beside the (resolved)
// target with its mode, renamed over it only when the conversion succeeded.
int writeBack(const std::string &target, const std::string &copy) {
  char resolved[PATH_MAX];
  // With a link resolved, rename replaces the file it points to and not the link.
  std::string real = realpath(target.c_str(), resolved) ? resolved : target;
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return EDIT_WRITE_BACK_FAILED;
  // Made in the target's own directory, since rename cannot cross file systems.
  std::string replacement = directoryOf(real) + EDIT_REPLACEMENT_TEMPLATE;
  int fd = mkstemp(&replacement[0]);
  if (fd < 0) return EDIT_WRITE_BACK_FAILED;
  // mkstemp creates the file with mode 0600, so the target's mode has to be set.
  bool made = fchmod(fd, st.st_mode & 07777) == 0;
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) made = false;
  if (close(fd) != 0) made = false;
  int status = made ? runStep({"unix2dos", copy, replacement}, LINEFIX_PROGRAM) : EDIT_WRITE_BACK_FAILED;
  if (status == 0 && rename(replacement.c_str(), real.c_str()) != 0) status = EDIT_WRITE_BACK_FAILED;
  if (status != 0) unlink(replacement.c_str());
  return status;
}

void editEnded(void *data, int status) {
  RunningEdit *edit = static_cast<RunningEdit *>(data);
  --runningEdits;
  if (!exitedCleanly(status)) {
    lastExitStatus = exitNumber(status);
    if (editFailed) editFailed(lastExitStatus, edit->copy.c_str());
  }
  delete edit;
}

}  // namespace

int runEditSteps(const std::string &target, const std::string &copy, bool view_only) {
  int status = runStep({"dos2unix", target, copy}, LINEFIX_PROGRAM);
  if (status == 0) status = runStep({"kedit", copy}, EDITOR_SCRIPT);
  if (status == 0 && !view_only) status = writeBack(target, copy);
  // After a failed step the copy stays, so the user's edits can still be recovered from it.
  if (status == 0) unlink(copy.c_str());
  return status;
}

pid_t startStartupEdit(const std::string &target, bool view_only) {
  std::string copy = std::string(get_env_HOME()) + EDIT_COPY_TEMPLATE;
  int fd = mkstemp(&copy[0]);
  if (fd < 0) return -1;
  close(fd);
  ++runningEdits;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    --runningEdits;
    unlink(copy.c_str());
    errno = err;
    return -1;
  }
  if (pid == 0) {
    // Ended grandchildren must not wake the parent's reaping.
    signal(SIGCHLD, SIG_DFL);
    // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
    // buffers.
    _exit(runEditSteps(target, copy, view_only));
  }
  watchChild(pid, editEnded, new RunningEdit{copy});
  return pid;
}
