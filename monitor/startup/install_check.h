// Checks that DOS (and for a Windows start, Windows) is installed before a
// session starts, with the hand-over to the configuration program.
#pragma once

struct InstallMarker {
  const char *name;  // below the variable-data directory
  const char *meaning;
};
extern const InstallMarker install_markers[4];

constexpr const char ORLAMO_PATH[] = "/usr/X11R6/bin/orlamo";

void check_install();
void start_setup_dos();
void start_setup_win();
// Exec of the configuration program (a test replaces it).
extern void (*exec_orlamo)(const char *what);
