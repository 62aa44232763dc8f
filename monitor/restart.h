// Restart of the session: the monitor's full exit path, then the monitor's
// own program executed again with the saved arguments.
#pragma once

// Does not return: the new monitor replaces this one, or the exit status is 2.
[[noreturn]] void restart_session();
// Every descriptor from 3 up is closed on exec.
void close_on_exec_from(int first);
