// The session's DOS side from the command line and the configuration.
#pragma once

#include <string>

extern char dos_cmdline[127];
extern std::string dos_shell_path;
extern bool run_autoexec;
extern int dos_env_size;

// argc/argv of main; fatal on any error.
void dos_setup_env(int argc, char **argv);
