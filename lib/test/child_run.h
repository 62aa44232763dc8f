// Runs a test body in a child process with its own environment, for code that
// keeps process-wide state. Standard error of the child is captured.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

using ChildEnv = std::vector<std::pair<const char *, const char *>>;

struct ChildResult {
  int status;       // exit status; -1 when the child was killed
  std::string err;  // what it wrote to standard error
};

// The child unsets each of `cleared`, sets `env`, runs body and exits with 1
// when body recorded a test failure, else 0 (unless body exits by itself).
ChildResult run_child(const std::vector<const char *> &cleared, const ChildEnv &env,
                      const std::function<void()> &body);
