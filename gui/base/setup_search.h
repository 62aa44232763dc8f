// What the Windows CD loading passes to the programs outside the system: the
// loader's and the installer's argument vectors for the terminal program, and
// the files of a setup directory search (the CD's mount directory, the output
// file that the search script "sembrol.sh" fills with one directory a line).
#pragma once

#include <string>
#include <vector>

constexpr const char XTERM_PATH[] = "/usr/bin/X11/xterm";
constexpr const char QUORVANT_PATH[] = "/usr/bin/quorvant";
// Longest directory line of the search output that the menu takes.
constexpr size_t SEARCH_LINE_MAX = 79;

// "Loading Windows CD", the terminal's options, "-e", "/usr/bin/brevanel", "gui".
std::vector<std::string> loaderTemplate();
// "Installing Windows", the terminal's options, "-e", "/usr/bin/quorvant", "gui".
std::vector<std::string> installerVector();

// The search script of the installed-files directory.
std::string searchScriptPath();

struct SearchFiles {
  std::string mountDirectory;  // made fresh, mode 0700
  std::string outputFile;      // made empty, mode 0600
};
// Makes the mount directory in var_dir when the user may write there, else in
// config_dir, and the output file in config_dir. False with errno set (nothing
// is left behind).
bool makeSearchFiles(const char *var_dir, const char *config_dir, SearchFiles *files);
// Removes what makeSearchFiles made and forgets the names.
void removeSearchFiles(SearchFiles *files);

// The directories of the output file, one a line, without following a link;
// a line longer than SEARCH_LINE_MAX is skipped (and counted in *skipped), as
// is an empty one. False when the file cannot be opened.
bool readSearchOutput(const char *path, std::vector<std::string> *directories, int *skipped);
