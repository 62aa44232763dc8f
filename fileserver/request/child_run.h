// Child processes of the server: programs and print commands.
#pragma once

// Starts a child: 0 in the child; in the parent the child's process id once
// it has ended (its wait status stored through status when given); -1 when no
// child could be started. Other children reaped meanwhile go to the monitor's
// bookkeeping.
int fork_wait(int *status);

// Runs the program (found along the search path) with the argument vector in
// a child without the saved privileges and with its standard streams on
// "/dev/null"; the child's wait status, or -1 when no child could be started.
int run_command(const char *program, char *const argv[]);

// In a child: descriptors 0 to 19 closed, "/dev/null" on 0, 1 and 2.
void child_stdio();
