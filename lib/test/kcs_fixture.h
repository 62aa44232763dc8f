// Writes small ".kcs" table files for tests, laid out field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kcs.h"

struct FixtureInput {
  uint16_t flags;
  uint8_t first_low, first_high;
  uint8_t second_low, second_high;  // two-byte input
  int16_t add;                      // arithmetic
  std::vector<uint16_t> chars;      // one- or two-byte table
  std::vector<kcsPair> pairs;       // pair list
};

struct FixtureOutput {
  uint16_t flags;
  uint16_t lowest, highest;
  int16_t add;
  std::vector<uint8_t> entries;  // as in the file
};

struct FixtureTable {
  std::vector<FixtureInput> inputs;
  std::vector<FixtureOutput> outputs;
  std::vector<uint8_t> block;
  uint16_t default_char = '#';
};

// Appends a replacement record for ch to a block.
void add_replacement(std::vector<uint8_t> *block, uint16_t ch, const std::string &bytes);
// The file image of a table.
std::vector<uint8_t> fixture_image(const FixtureTable &table);
// Writes the image to dir/name.kcs; the path.
std::string write_fixture(const std::string &dir, const std::string &name,
                          const std::vector<uint8_t> &image);

// A fresh temporary directory, removed with its files at the end of the test.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};
