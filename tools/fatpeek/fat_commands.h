// The commands of the interactive loop, on an opened volume.
#pragma once

#include <string>
#include <vector>

#include "fat_volume.h"

using fatArgs = std::vector<std::string>;  // the command word first

// Runs one command line already split into words; false for quit.
bool fat_run_command(fatVolume &vol, const fatArgs &args);
void fat_print_commands();
// True when a name read from the image can be used as a host file name.
bool fat_safe_host_name(const std::string &name);
