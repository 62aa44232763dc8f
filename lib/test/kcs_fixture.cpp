/*
 * Builds the bytes of a ".kcs" file in memory and writes them to disk for tests. An image is a
 * 16-byte header, a 16-byte head for each input and then each output sub-table, their data in the
 * same order, and last the replacement block. Heads point to their data by offset from the start
 * of the file.
 */
#include "kcs_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Low byte first: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t> *v, uint16_t x) {
  v->push_back(x & 0xff);
  v->push_back(x >> 8);
}
void put32(std::vector<uint8_t> *v, uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

}  // namespace

void add_replacement(std::vector<uint8_t> *block, uint16_t ch, const std::string &bytes) {
  put16(block, ch);
  // The first length covers the whole record, with two bytes for the character and two for the
  // lengths: "a'" gives 6, then 2. Both must fit in a byte.
  block->push_back(static_cast<uint8_t>(4 + bytes.size()));
  block->push_back(static_cast<uint8_t>(bytes.size()));
  block->insert(block->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> fixture_image(const FixtureTable &t) {
  // File offset where the data begins; one input and one output give 16 + 32 = 48.
  uint32_t at = 16 + 16 * (t.inputs.size() + t.outputs.size());
  std::vector<uint8_t> heads, data;
  for (const FixtureInput &in : t.inputs) {
    // Taken before this sub-table's data is appended, so it is the offset of its first byte.
    put32(&heads, at + data.size());
    put16(&heads, in.flags);
    heads.push_back(in.first_low);
    heads.push_back(in.first_high);
    if (in.flags & KCS_IN_PAIRS) {
      // The byte length of the pair list, four per pair, takes the place of the two second-byte
      // bounds, so the head stays 16 bytes long.
      put16(&heads, in.pairs.size() * 4);
    } else {
      heads.push_back(in.second_low);
      heads.push_back(in.second_high);
    }
    put16(&heads, in.add);
    put32(&heads, 0);
    for (uint16_t c : in.chars) put16(&data, c);
    for (const kcsPair &p : in.pairs) {
      data.push_back(p.second);
      data.push_back(0);
      put16(&data, p.ch);
    }
  }
  for (const FixtureOutput &out : t.outputs) {
    put32(&heads, at + data.size());
    put16(&heads, out.flags);
    put16(&heads, out.lowest);
    put16(&heads, out.highest);
    put16(&heads, out.add);
    put32(&heads, 0);
    data.insert(data.end(), out.entries.begin(), out.entries.end());
  }
  std::vector<uint8_t> image = {'K', 'C', 'S', 0};
  put16(&image, t.inputs.size());
  put16(&image, t.outputs.size());
  // Offset 0 marks a table without a replacement block.
  put32(&image, t.block.empty() ? 0 : at + data.size());
  put16(&image, t.block.size());
  put16(&image, t.default_char);
  // This order must match the offsets computed above.
  image.insert(image.end(), heads.begin(), heads.end());
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), t.block.begin(), t.block.end());
  return image;
}

std::string write_fixture(const std::string &dir, const std::string &name,
                          const std::vector<uint8_t> &image) {
  std::string path = dir + "/" + name + ".kcs";
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    EXPECT_EQ(fwrite(image.data(), 1, image.size(), f), image.size());
    fclose(f);
  }
  return path;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/vexal-test.XXXXXX";
  const char *made = mkdtemp(tmpl);
  EXPECT_NE(made, nullptr);
  // With an empty path, files named path + "/x" would land in the root directory.
  path = made ? made : "/nonexistent";
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
}
