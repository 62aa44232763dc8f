// Upper memory: the free list, the MCB chain, the boot table and UMB images.
#include <cstring>
#include <string>
#include <vector>

#include "config/options.h"
#include "guest_fix.h"
#include "memory/memimg.h"
#include "memory/umb.h"
#include "mon_fixture.h"

namespace {
// Expectations here are in paragraphs while the calls under test take byte addresses, so 0xC0000
// in a call appears as 0xC000 in a wanted range.
class UmbTest : public GuestMemTest {
 protected:
  void boot_mode() { opt('l').flag = '-'; }
  std::vector<UmbRange> ranges() const {
    std::vector<UmbRange> v;
    for (int i = 0; i < UMB_SLOTS && umb_free[i].first; ++i) v.push_back(umb_free[i]);
    return v;
  }
  void expect_ranges(std::vector<UmbRange> want, const char *what) {
    std::vector<UmbRange> got = ranges();
    // ASSERT leaves the helper on a size mismatch, which keeps the loop below from indexing past
    // the shorter list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << what << " range " << i;
      EXPECT_EQ(got[i].last, want[i].last) << what << " range " << i;
    }
  }
  // The MCB at a paragraph: type, owner, size, whether it is named "SC".
  void expect_mcb(uint32_t para, char type, int owner, int size) {
    const uint8_t *m = guest_mem + para * 16;
    EXPECT_EQ(char(m[0]), type) << std::hex << para;
    EXPECT_EQ(m[1] | m[2] << 8, owner) << std::hex << para;
    EXPECT_EQ(m[3] | m[4] << 8, size) << std::hex << para;
    // The name has to be there exactly when the owner is 8; a free block, owner 0, must not carry
    // it.
    EXPECT_EQ(memcmp(m + 8, "SC", 2) == 0, owner == 8) << std::hex << para;
  }
  uint16_t word_at(uint32_t addr) const { return uint16_t(guest_mem[addr] | guest_mem[addr + 1] << 8); }
  // The allocations of a VGA session with a 64 KB system ROM and a 32 KB VGA ROM.
  void vga_session() {
    umb_alloc(0xA0000, 0xBFFFF);
    umb_alloc(0xF0000, 0xF7FFF);
    // The end works out as 0xC7FF0, the start of the ROM's last paragraph. Shifted right by 4 it
    // gives C7FF, so the free range then begins at C800.
    umb_alloc(0xC0000, 0xC0000 + 512 * 0x40 - 16);
  }
};

TEST_F(UmbTest, AllocationsTrimAndSplitTheFreeList) {
  expect_ranges({{0xA000, 0xFFFF}}, "initial");
  umb_alloc(0xA0000, 0xBFFFF);
  expect_ranges({{0xC000, 0xFFFF}}, "video");
  umb_alloc(0xF0000, 0xF7FFF);
  expect_ranges({{0xC000, 0xEFFF}, {0xF800, 0xFFFF}}, "system ROM");
  umb_alloc(0xC0000, 0xC7FF0);
  expect_ranges({{0xC800, 0xEFFF}, {0xF800, 0xFFFF}}, "VGA ROM");
  // Cutting F800-FFFF from a range with the same bounds moves its first paragraph to 0x10000, past
  // its last, and the entry is dropped.
  umb_alloc(0xF8000, 0xFFFFF);
  expect_ranges({{0xC800, 0xEFFF}}, "an exact cover leaves no empty range");
  umb_alloc(0xEF000, 0xEFFFF);
  expect_ranges({{0xC800, 0xEEFF}}, "end of a range");
}

TEST_F(UmbTest, ConflictingAllocationIsFatal) {
  umb_alloc(0xA0000, 0xBFFFF);
  // B800 is already taken and C7FF is free, so no single range holds both ends. The death test
  // runs the call in a child process, and the list in this process stays as it was.
  EXPECT_EXIT(umb_alloc(0xB8000, 0xC7FFF), ::testing::ExitedWithCode(10),
              "upper memory range b800-c7ff overlaps");
}

TEST_F(UmbTest, TooManyRangesIsAConflictNotAnOverflow) {
  umb_alloc(0xA0000, 0xBFFFF);
  // Each allocation inside the last range splits it: 15 ranges fit.
  uint32_t a = 0xC0100;
  // One range is left after the video allocation and the loop makes 14 splits, giving 15. The step
  // of 0x200 leaves 16 free paragraphs between blocks, so that neighbours don't merge into one
  // cut.
  for (int i = 1; i < UMB_SLOTS - 1; ++i, a += 0x200) umb_alloc(a, a + 0xFF);
  EXPECT_EQ(ranges().size(), size_t(UMB_SLOTS - 1));
  // A sixteenth range would need the slot that holds the end marker, so the split is refused as a
  // conflict.
  EXPECT_EXIT(umb_alloc(a, a + 0xFF), ::testing::ExitedWithCode(10), "overlaps");
}

TEST_F(UmbTest, ChainOfAVgaSession) {
  vga_session();
  umb_build_chain();
  // The block runs from the MCB at 9FFF up to the free range at C800: C800 - 9FFF - 1 = 2800.
  expect_mcb(0x9FFF, 'M', 8, 0x2800);
  // The size is one less than the range could hold, because its last paragraph, EFFF, becomes the
  // MCB of the next block.
  expect_mcb(0xC800, 'M', 0, 0x27FE);
  expect_mcb(0xEFFF, 'Z', 8, 0x800);
}

TEST_F(UmbTest, BootModeExclusions) {
  boot_mode();
  struct {
    const char *what;
    uint32_t a, b;
    std::vector<UmbRange> want;
  } cases[] = {
      {"spanning two ranges", 0xE0000, 0xF8FFF, {{0xC000, 0xDFFF}, {0xF900, 0xFFFF}}},
      {"exactly a whole range", 0xC0000, 0xEFFFF, {{0xF800, 0xFFFF}}},
      {"inside a range", 0xD0000, 0xD0FFF, {{0xC000, 0xCFFF}, {0xD100, 0xEFFF}, {0xF800, 0xFFFF}}},
      {"below upper memory: ignored", 0x90000, 0xC0FFF, {{0xC000, 0xEFFF}, {0xF800, 0xFFFF}}},
      {"a gap only", 0xF0000, 0xF7FFF, {{0xC000, 0xEFFF}, {0xF800, 0xFFFF}}},
  };
  for (const auto &c : cases) {
    // Each case trims the list, so it is rebuilt before the next one to C000-EFFF and F800-FFFF.
    umb_reset();
    umb_alloc(0xA0000, 0xBFFFF);
    umb_alloc(0xF0000, 0xF7FFF);
    exclude_umb(c.a, c.b);
    expect_ranges(c.want, c.what);
  }
}

TEST_F(UmbTest, ExclusionNeedsBootMode) {
  umb_alloc(0xA0000, 0xBFFFF);
  exclude_umb(0xC0000, 0xCFFFF);
  expect_ranges({{0xC000, 0xFFFF}}, "with a DOS image");
}

TEST_F(UmbTest, BootTableListsTheFreeRanges) {
  boot_mode();
  umb_alloc(0xA0000, 0xBFFFF);
  umb_alloc(0xF0000, 0xF7FFF);
  umb_build_chain();
  // Pairs of first paragraph and count: EFFF - C000 + 1 = 3000 and FFFF - F800 + 1 = 800. A pair
  // of zeros ends the table.
  const uint16_t want[] = {0xC000, 0x3000, 0xF800, 0x800, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(word_at(UMB_BOOT_TABLE + 2 * i), want[i]) << i;
  EXPECT_EQ(guest_mem[0x9FFF * 16], 0xEE) << "no MCB chain in boot mode";
}

TEST_F(UmbTest, LoadedImageJoinsTheChain) {
  std::string dir = home + "/umbimg";
  // One MCB paragraph followed by 0x10 paragraphs of data, which matches the size stored at bytes
  // 3 and 4.
  std::string block(16 + 0x10 * 16, 'x');
  block[0] = 'M';
  block[1] = 8;
  block[2] = 0;
  block[3] = 0x10;
  block[4] = 0;
  block[8] = 'S';
  block[9] = 'C';
  write_file(dir + "/umb_d000", block);
  umb_alloc(0xA0000, 0xBFFFF);
  umb_load_images(dir + "/vga.img");
  EXPECT_EQ(guest_mem[0xD0000 + 16], 'x');
  EXPECT_EQ(umb_loaded[0], 0xD000u);
  // The MCB and data fill D000 to D010, and D011 is taken as well for the MCB that follows, so
  // free memory resumes at D012.
  expect_ranges({{0xC000, 0xCFFF}, {0xD012, 0xFFFF}}, "after the image");
  umb_build_image();
  expect_mcb(0x9FFF, 'M', 8, 0x2000);
  // Here the range keeps its last paragraph, since the loaded block at D000 brings its own MCB:
  // FFF, not FFE.
  expect_mcb(0xC000, 'M', 0, 0xFFF);
  expect_mcb(0xD000, 'M', 8, 0x10);
  expect_mcb(0xD011, 'Z', 0, 0x2FED);
}

TEST_F(UmbTest, BadUmbImagesAreFatal) {
  struct {
    const char *name;
    // The first two names give addresses below upper memory; the third starts at 0xFFF00 and its
    // 0x200 bytes would run past 1 MB.
    std::string text;
  } cases[] = {{"umb_0000", "M"}, {"umb_1000", "M"}, {"umb_fff0", std::string(0x200, 'M')}};
  for (const auto &c : cases) {
    // A directory per case keeps one bad image from being found in the next case.
    std::string dir = home + "/bad_" + c.name;
    write_file(dir + "/" + c.name, c.text);
    EXPECT_EXIT(umb_load_images(dir + "/mono.img"), ::testing::ExitedWithCode(10), "Cannot load the image .*umb_")
        << c.name;
  }
}

TEST_F(UmbTest, NoImagesInBootMode) {
  boot_mode();
  std::string dir = home + "/bootimg";
  write_file(dir + "/umb_d000", std::string(32, 'M'));
  umb_load_images(dir + "/mono.img");
  EXPECT_EQ(guest_mem[0xD0000], 0xEE);
  expect_ranges({{0xA000, 0xFFFF}}, "nothing taken");
}
}  // namespace
