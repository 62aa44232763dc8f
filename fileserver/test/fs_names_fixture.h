// Fixture of the name tests: the stand-in monitor, the code-set tables of the
// build (host 8859, DOS pc437, Windows pc1252) and a drive whose root is a
// fresh directory.
#pragma once

#include <string>

#include "fs_fixture.h"

constexpr int NAMES_DRIVE = 3;

class NamesFixture : public FsFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes drive NAMES_DRIVE current with the given options (re-applied).
  void use_drive(int options);
  // Creates a file (with its directories) below the drive root; its path.
  std::string make_file(const std::string &relative);
  void make_dir(const std::string &relative);

  std::string root;  // the drive's root directory
};
