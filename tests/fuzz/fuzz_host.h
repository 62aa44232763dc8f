// What the fuzz targets share on the host side: a private directory below
// TMPDIR (which the fuzzing pass removes afterwards) and a process that can
// start no program.
#pragma once

#include <string>

// A new directory "TMPDIR/prefix.XXXXXX"; the process aborts when it cannot
// be made.
std::string fuzz_temp_dir(const char *prefix);
// From now on execve and execveat fail with EACCES in this process; aborts
// when the filter cannot be set.
void fuzz_refuse_exec();
