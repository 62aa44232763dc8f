// The edit of a startup file in a child process: the file is converted to host
// line ends into a private copy in the home directory, the editor runs on the
// copy, and the copy is converted back into a new file beside the target that
// replaces it only when the conversion succeeded. The child never touches X:
// it runs the steps with fork, exec and waitpid and ends with the failing
// step's status; its end is delivered by the command runner's main-loop reaping.
#pragma once

#include <sys/types.h>

#include <string>

constexpr const char LINEFIX_PROGRAM[] = "/usr/lib/vexal/linefix";
constexpr const char EDITOR_SCRIPT[] = "/opt/daxholm/bin/fennoc.sh";
// The copy's name below the home directory; the replacement's beside the target.
constexpr const char EDIT_COPY_TEMPLATE[] = "/edtXXXXXX";
constexpr const char EDIT_REPLACEMENT_TEMPLATE[] = "/.edtXXXXXX";
// Exit status of the child when the replacement cannot be made or renamed.
constexpr int EDIT_WRITE_BACK_FAILED = 1;

// Called from the main loop when an edit child ended with a nonzero status: the
// status (as lastExitStatus keeps it) and the copy that was kept.
extern void (*editFailed)(int status, const char *kept_copy);

// Edit children not yet reaped.
extern int runningEdits;

// Starts the edit of the target (view_only: the copy is never written back).
// The child's process id, or -1 with errno set (no copy is left then).
pid_t startStartupEdit(const std::string &target, bool view_only);

// The child's part, for the tests: the steps on the target and the copy, the
// status they end with.
int runEditSteps(const std::string &target, const std::string &copy, bool view_only);
