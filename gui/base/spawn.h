// Starting another program from the configuration program: the child runs only
// async-signal-safe calls between fork and exec, keeps descriptors 0-2 alone
// and ends with status 127 when the program cannot be started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Exit status of a child whose program could not be started.
constexpr int SPAWN_EXEC_FAILED = 127;

// Where a child's standard output and standard error go.
enum class SpawnOutput { inherit, discard };

// The argument vector as plain C strings (pointers into args, null-terminated).
std::vector<char *> spawnVector(const std::vector<std::string> &args);
std::vector<char *> spawnVector(const std::vector<std::string> &&args) = delete;  // would dangle

// Forks and runs `program` (searched along PATH unless it holds a '/') with
// the argument vector. The child's descriptors from 3 up are closed. The
// child's process id, or -1 with errno set when fork failed.
pid_t spawnProgram(const char *program, char *const argv[], SpawnOutput output);

// The descriptor number under which spawnProgramKeeping hands its descriptor on.
constexpr int SPAWN_KEPT_FD = 3;
// The same, the descriptor kept_fd (when not -1) staying open in the child as
// SPAWN_KEPT_FD; the others from there up are closed.
pid_t spawnProgramKeeping(const char *program, char *const argv[], SpawnOutput output, int kept_fd);

// Waits for one child, retrying after interruptions; its wait status, or -1.
int waitForChild(pid_t pid);

// Success of a wait status: exited with status 0.
bool exitedCleanly(int status);
// The number kept as the last exit status: the exit status, 128 + the signal
// number for a child ended by a signal.
int exitNumber(int status);
