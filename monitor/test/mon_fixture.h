// Shared fixture of the monitor tests: a private HOME and variable-data tree
// under /tmp, a fresh session state and a configuration without drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct VexalConfig;

// The temporary home directory of this test program (HOME points to it).
const std::string &test_home();
void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
// Everything written to a stream so far (flushed, read from its start).
std::string read_stream(FILE *f);
void make_dirs(const std::string &path);

class MonTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh state within one test (for tables of cases).
  void fresh() {
    TearDown();
    SetUp();
  }
  // A directory drive of letter at path (created when absent).
  void dir_drive(char letter, const std::string &path);
  // The shared DOS root and a personal drive, the minimum set_drive_locations needs.
  void standard_drives();

  std::string home;
  std::string var;  // variable-data directory
  VexalConfig *config = nullptr;
};
