// Start-up of the session monitor.
#pragma once

constexpr int MON_WANTED_OPEN = 126;
// Highest open-file limit a VEXAL_MAXOPEN setting may ask for.
constexpr int MON_MAXOPEN_CAP = 1024;

// Descriptors 0 to 2 that are not open become "/dev/null".
void fix_std_descriptors();
// The variable-data and installed-files directories.
void setup_directories();
// Wanted open-file limit from VEXAL_MAXOPEN, capped.
int wanted_open_limit();
void raise_open_limit();
int check_foreground();
void read_boot_info();
// The start-up order up to the session launch; does not return.
[[noreturn]] void dos_main(int argc, char **argv, char **envp);
