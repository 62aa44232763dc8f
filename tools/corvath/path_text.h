// The path texts of corvath, each in memory of its own taken through one
// allocation that a test can make fail; running out of memory for one ends
// the program with the status of its step.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Status of a step that ran out of memory for a path (first configurations,
// personal drive).
constexpr int CORVATH_NO_MEMORY = 1;

// The allocation of every path text: malloc, or a test's replacement (whose
// memory free releases).
extern void *(*corvath_alloc)(size_t size);

struct freeText {
  void operator()(char *text) const { free(text); }
};
using pathText = std::unique_ptr<char, freeText>;

// a, b and c joined; empty when the memory ran out.
pathText join_texts(const char *a, const char *b, const char *c = "");
// The same, or the log line "Could not allocate memory.\n" and the end of the
// program with CORVATH_NO_MEMORY.
pathText join_or_exit(const char *a, const char *b, const char *c = "");
// The DOS root below the variable-data directory var, or the log line "Could
// not allocate memory for drive configuration.\n" and the end of the program
// with CFG_MEMORY.
pathText dos_root_or_exit(const char *var);
