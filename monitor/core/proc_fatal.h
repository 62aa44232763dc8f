// Fatal messages of the monitor's own children. A child forked from the
// monitor (the virtual machine process, a program about to be executed) shares
// the session's records with it: a fatal message there must end that process
// alone, never run the session's exit hooks.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "printmsg.h"
#include "vxllog.h"

// Set in a child right after the fork; never cleared in it.
extern bool fatal_ends_process_only;

// The message, then the end: the monitor's fatal path, or in a child the
// message alone and _exit.
template <class... Args>
[[noreturn]] void mon_fatal(const char *msg_id, const char *arg_types, Args... args) {
  if (!fatal_ends_process_only) printmsg(msg_id, PM_FATAL, stderr, arg_types, args...);
  printmsg(msg_id, 0, stderr, arg_types, args...);
  if (logFile) fflush(logFile);
  _exit(PM_EXIT_FATAL);
}

// Marks the calling process as a child of the monitor.
void become_monitor_child();
