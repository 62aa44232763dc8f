// Restart of the session: the monitor's full exit path, then the monitor's
// own program executed again with the saved arguments.
#pragma once

// The restart; with no saved arguments or VEXAL_DISABLE_RESTART "on", the
// normal end of the session instead. Returns only when an end of the session
// is already under way.
void restart_session();
// Every descriptor from first up is closed on exec.
void close_on_exec_from(int first);
