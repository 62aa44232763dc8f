// What the main loop watches besides X: the command runner's child events and,
// when ORLAMO_TEST_DUMP names a file, the test hook.
#pragma once

#include <X11/Intrinsic.h>

// Registers the command runner's SIGCHLD pipe with the main loop, so that ended
// children are reaped and their completions run there; failed forks show the
// errno box.
void watchChildrenInMainLoop(XtAppContext app);

// The setting that turns the test hook on.
constexpr const char TEST_DUMP_SETTING[] = "ORLAMO_TEST_DUMP";
// With the setting naming a file: on SIGUSR1 (through a self-pipe into the main
// loop) the file is replaced by one line per widget of every realized shell.
void installTestDump(XtAppContext app, Widget top_level);
// Around the program running itself again (before: true; after a failed exec:
// false): SIGUSR1 stays blocked until the new run has its hook, so that a
// test's signal never ends it.
void testDumpAroundExec(bool before);
