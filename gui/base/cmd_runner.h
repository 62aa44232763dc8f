// The command runner: running other programs and waiting for them, or in the
// background with a completion that the main loop delivers.
//
// One SIGCHLD handler serves the whole program: it only writes a byte into a
// self-pipe. The main loop watches the pipe's read end (childEventFd) and calls
// reapChildren, which reaps every watched child by its own process id and runs
// that child's completion. A waiting run waits for its own child by process id,
// so no child is ever lost to another reaper.
#pragma once

#include <sys/types.h>

// Exit status of the last command run (128 + signal for a child killed by a
// signal); the exit-status box shows it.
extern int lastExitStatus;

// Shown when a child cannot be forked ("Fork failed"); set by the dialog side.
extern void (*runnerErrnoBox)(const char *text);

// Sets up the SIGCHLD self-pipe and handler and the busy token (one byte in a
// non-blocking pipe). Background commands are refused when the token could not
// be made. Safe to call again.
void initCmdRunner();
// Read end of the SIGCHLD self-pipe, for the main loop; -1 before set-up.
int childEventFd();
// Drains the self-pipe and reaps the watched children that have ended.
void reapChildren();

using ChildCompletion = void (*)(void *data, int status);
// Reaps the child from the main loop and calls done (when given) with its wait status.
void watchChild(pid_t pid, ChildCompletion done, void *data);

// Runs the program (along PATH) with argv0 and the further arguments, ending with
// nullptr, and waits. 0 when it exited with status 0, else -1.
int execCmd(const char *program, const char *argv0, ...) __attribute__((sentinel));
// The same with a ready argument vector.
int execCmdV(const char *program, char *const argv[]);

using CmdCallback = void (*)(void *client_data);
// Runs the program with its standard output and error on /dev/null. Blocking:
// 0 when it exited with status 0, else -1. Not blocking: the child's process
// id, or -1 when another background command runs or the child cannot be
// started; done(client_data) is called from the main loop when it has ended.
int execCmdP(const char *program, char *const argv[], int block, CmdCallback done, void *client_data);
