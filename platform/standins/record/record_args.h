// What the program stand-ins have in common: they record how they were
// started and then wait to be ended.
#pragma once

// Appends the argument vector to the file named by STANDIN_RECORD (when set):
// each argument followed by a NUL byte, the vector followed by a newline,
// in one write.
void record_args(int argc, char **argv);
// Waits until a signal ends the process (SIGTERM from the monitor).
[[noreturn]] void wait_until_ended();
