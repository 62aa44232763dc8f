// What the session tests with program stand-ins share: the fake kernel nodes
// a launch opens, and the argument vectors the stand-ins record (one line per
// program, each argument ended by a NUL).
#pragma once

#include <string>
#include <vector>

// Session nodes, the packet device and the first display and keyboard nodes
// of the fake system-call layer open as a launch expects.
void answer_session_nodes();
// The complete records in text (a line not ended yet is left out).
std::vector<std::vector<std::string>> standin_records(const std::string &text);
// The record file once it holds count records (five seconds at most).
std::string wait_for_records(const std::string &path, size_t count);
