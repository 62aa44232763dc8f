// What the tests that run a terminal program as their child share: its
// output taken, its end awaited, its descriptors and scratch tree removed.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>

// Appends what the (non-blocking) descriptor holds now.
void take_output(int fd, std::string *into);
// Waits (up to five seconds) for the child's end: its exit status, 128 +
// the signal that ended it, or -1 when it did not end; *pid becomes -1 once
// it has ended.
int wait_child_exit(pid_t *pid);
// Kills the child, if one runs, and reaps it; *pid becomes -1.
void kill_child(pid_t *pid);
// Closes each open descriptor and marks it closed (-1).
void close_all(std::initializer_list<int *> fds);
// Removes the scratch tree and forgets it; false when it could not.
bool remove_tree(std::string *dir);
