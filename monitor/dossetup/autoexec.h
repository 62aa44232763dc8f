// The session's AUTOEXEC.BAT and CONFIG.SYS, assembled from the configured
// sources.
#pragma once

#include <cstdio>
#include <string>

struct AutoexecSources {
  const char *plus_p = nullptr;  // "+p" file
  bool win9x = false;
  bool global = false;
  bool local = false;
  const char *priv = nullptr;
};

// State of the generated files.
extern std::string session_autoexec;   // host path, empty when none written
extern std::string session_config;     // host path, empty when none written
extern std::string dos_config_line_bytes;  // count byte, text, CR (or 0, CR, NUL)
extern bool have_mscdex;
extern std::string config_dos_shell;  // last shell line of CONFIG.SYS, lower case

void dosauto(const char *cmdline, const AutoexecSources &src, char *path_out, int path_size,
             const char *start_dir, const char *command_word);
// Copies one source into the session AUTOEXEC.
void cpf(FILE *in, std::string &path_acc);
void copy_autoexec_file(const char *file, const char *start_dir, std::string &path_acc);
void keyb_command();
std::string get_configs();
void build_config_sys(const std::string &sources);
std::string get_dos_shell(std::string &extra, int &env_size);
bool find_dir_entry(const std::string &dir, std::string &entry, bool (*test)(const char *name));
bool same_file(const char *a, const char *b);
