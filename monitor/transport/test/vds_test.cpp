// Virtual DMA over region chains in a mapped guest memory.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "guest_fixture.h"
#include "kcs.h"
#include "names/name_nls.h"
#include "nls.h"
#include "transport/vds.h"

namespace {

using Regions = std::vector<std::pair<uint32_t, uint32_t>>;
// The 0xF00 bytes from here to 0x1000 hold the header and the longest list used below,
// VDS_MAX_REGIONS + 1 entries, so a descriptor never overlaps the region data.
constexpr uint32_t ED_AT = 0x100;  // descriptors live here, regions from 0x1000

// The letters repeat every 23 bytes, which divides none of the larger region sizes, so swapped or
// shifted regions give a different text. Byte 100, for example, is 'A' + 100 % 23, an 'I'.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// Concatenated bytes of the regions.
std::string gather(uint8_t *guest, const Regions &regions) {
  std::string s;
  for (auto [p, n] : regions) s.append(reinterpret_cast<char *>(guest + p), n);
  return s;
}

// Adds nothing to GuestTest; it names the suite and is the base that VdsTextTest extends with code
// tables.
class VdsTest : public GuestTest {};

TEST_F(VdsTest, ReadsAndWritesRegionChains) {
  struct Case {
    const char *name;
    Regions regions;
    const char *log_line;  // expected in the VDMA log
  };
  // A single region takes plain read or write and logs no vector count, hence the nullptr. "three
  // apart" lists 0x2000 first, since list order and not address order makes the logical buffer. In
  // "two adjacent" 0x1000 + 64 is 0x1040, so both join into one vector.
  const Case cases[] = {
      {"one region", {{0x1000, 300}}, nullptr},
      {"three apart", {{0x2000, 100}, {0x1000, 50}, {0x3000, 150}}, "with 3 vector(s)"},
      {"two adjacent", {{0x1000, 64}, {0x1040, 36}}, "with 1 vector(s)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears 0x1000 to 0x3FFF, which covers the regions of every case, so bytes left by the case
    // before cannot satisfy the comparison.
    memset(at(0x1000), 0, 0x3000);
    uint32_t total = 0;
    for (auto r : c.regions) total += r.second;
    std::string text = pattern(total);
    int fd = temp_file(text);
    edds *ed = put_edds(ED_AT, c.regions);
    log_start(MON_LOG_VDMA);
    EXPECT_EQ(vds_read(fd, ed, total), static_cast<int>(total));
    // The log ends before the write below, so the vector count found in it comes from the read.
    std::string log = log_end();
    EXPECT_EQ(gather(guest, c.regions), text);
    if (c.log_line != nullptr) {
      EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }

    // The write takes the regions just filled by the read, so the file must come out equal to the
    // first one.
    int out = temp_file("");
    EXPECT_EQ(vds_write(out, ed, total), static_cast<int>(total));
    EXPECT_EQ(file_text(out), text);
  }
}

// The regions lie 0x100 apart and hold 16 bytes, so none are joined. The 40 vectors go as 15, 15
// and 10, which is 240, 240 and 160 bytes.
TEST_F(VdsTest, FortyRegionsGoInChunksOfFifteen) {
  Regions regions;
  for (uint32_t i = 0; i < 40; i++) regions.push_back({0x1000 + i * 0x100, 16});
  std::string text = pattern(40 * 16);
  int fd = temp_file(text);
  edds *ed = put_edds(ED_AT, regions);
  EXPECT_EQ(vds_read(fd, ed, 640), 640);
  EXPECT_EQ(gather(guest, regions), text);
  int out = temp_file("");
  EXPECT_EQ(vds_write(out, ed, 640), 640);
  EXPECT_EQ(file_text(out), text);
}

// The file ends inside the second region: 100 bytes fill the first and 30 go to 0x2000. The short
// count is the answer, not an error.
TEST_F(VdsTest, ShortFileAnswersWhatWasRead) {
  Regions regions = {{0x1000, 100}, {0x2000, 100}};
  int fd = temp_file(pattern(130));
  edds *ed = put_edds(ED_AT, regions);
  EXPECT_EQ(vds_read(fd, ed, 200), 130);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(at(0x2000)), 30), pattern(130).substr(100));
}

// The same 1024 bytes go through both routes, and the log tells which one vds_io chose.
TEST_F(VdsTest, TransferUnits) {
  // 1000 + 24 bytes with sectors of 512: the first region is no multiple.
  Regions odd = {{0x1000, 1000}, {0x3000, 24}};
  std::string text = pattern(1024);
  int fd = temp_file(text);
  edds *ed = put_edds(ED_AT, odd);
  log_start(MON_LOG_VDMA);
  EXPECT_EQ(vds_read_unit(fd, ed, 1024, 512), 1024);
  EXPECT_NE(log_end().find("using interim_buf"), std::string::npos);
  EXPECT_EQ(gather(guest, odd), text);
  int out = temp_file("");
  EXPECT_EQ(vds_write_unit(out, ed, 1024, 512), 1024);
  EXPECT_EQ(file_text(out), text);

  // Whole sectors per region: scatter-gather, no interim buffer.
  Regions even = {{0x1000, 512}, {0x3000, 512}};
  // Overwrites the descriptor at ED_AT, so the odd layout is gone from here on.
  ed = put_edds(ED_AT, even);
  // The first read took all 1024 bytes, so without the rewind this one would meet the end of the
  // file.
  lseek(fd, 0, SEEK_SET);
  log_start(MON_LOG_VDMA);
  EXPECT_EQ(vds_read_unit(fd, ed, 1024, 512), 1024);
  EXPECT_EQ(log_end().find("using interim_buf"), std::string::npos);
  EXPECT_EQ(gather(guest, even), text);

  // 513 is below the 1024 bytes the regions hold, so only the unit check can refuse it.
  errno = 0;
  EXPECT_EQ(vds_read_unit(fd, ed, 513, 512), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Each case must fail in both directions with the same errno, and before any byte moves.
TEST_F(VdsTest, BadDescriptorsAreRefused) {
  struct Case {
    const char *name;
    Regions regions;
    uint16_t avail;
    uint32_t count;
    int err;
    bool bad_descriptor;  // refused whatever the count
  };
  // The wrapping region ends at 0x100 when its end is computed in 32 bits, which would look like a
  // valid address. "second region bad" has a good first region, which must stay untouched too.
  // "too many regions" asks for one byte only, so it is the number of regions that fails.
  const Case cases[] = {
      {"region past the image", {{GUEST_TEST_SIZE - 8, 16}}, 0, 16, EFAULT, true},
      {"region wrapping", {{0xFFFFFF00u, 0x200}}, 0, 0x200, EFAULT, true},
      {"second region bad", {{0x1000, 16}, {GUEST_TEST_SIZE, 1}}, 0, 17, EFAULT, true},
      {"more used than available", {{0x1000, 16}, {0x2000, 16}}, 1, 32, EINVAL, true},
      {"too many regions", Regions(VDS_MAX_REGIONS + 1, {0x1000, 1}), 0, 1, EINVAL, true},
      {"count beyond the regions", {{0x1000, 16}, {0x2000, 16}}, 0, 33, EINVAL, false},
      {"count beyond one region", {{0x1000, 16}}, 0, 17, EINVAL, false},
  };
  int fd = temp_file(pattern(0x400));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(at(0x1000), 0, 0x1100);
    edds *ed = put_edds(ED_AT, c.regions, c.avail);
    for (int op : {VDS_READ, VDS_WRITE}) {
      errno = 0;
      // Rewound each time so that the file has data to give; a read at its end would leave the
      // memory zero for the wrong reason.
      lseek(fd, 0, SEEK_SET);
      EXPECT_EQ(vds_io(op, fd, ed, c.count, 0), -1);
      EXPECT_EQ(errno, c.err);
    }
    // The file starts with 'A', so even one byte read into the first region would show here.
    EXPECT_EQ(at(0x1000)[0], 0) << "a refused read touched guest memory";
    EXPECT_EQ(vds_zero(ed, 0, c.count), -1);
    char buf[64];
    // A count of -1 means whatever the regions hold, so the cases that fail only by their count
    // succeed here and copy at most 32 bytes into buf.
    EXPECT_EQ(vds_copy_buffer(buf, ed, VDS_TO_BUFFER, -1) < 0, c.bad_descriptor);
  }
}

TEST_F(VdsTest, DescriptorOutsideOrAcrossTheImageEnd) {
  // This descriptor lies on the host stack, outside guest memory, so it is refused before its
  // fields are read.
  edds local{};
  local.ed_num_used = local.ed_num_avail = 1;
  int fd = temp_file("x");
  errno = 0;
  EXPECT_EQ(vds_read(fd, &local, 1), -1);
  EXPECT_EQ(errno, EFAULT);
  // The header fits, its region list runs past the end of guest memory.
  edds *ed = put_edds(GUEST_TEST_SIZE - sizeof(edds), {});
  // The room left is exactly the header, so one used region is enough to make the list too long.
  ed->ed_num_used = ed->ed_num_avail = 1;
  errno = 0;
  EXPECT_EQ(vds_read(fd, ed, 1), -1);
  EXPECT_EQ(errno, EFAULT);
  // 2 is neither VDS_READ nor VDS_WRITE; the descriptor is a good one, so the operation alone is
  // refused.
  EXPECT_EQ(vds_io(2, fd, put_edds(ED_AT, {{0x1000, 1}}), 1, 0), -1);
}

TEST_F(VdsTest, ZeroAndCopyWalkTheLogicalBuffer) {
  Regions regions = {{0x1000, 10}, {0x2000, 10}, {0x3000, 10}};
  std::string text = pattern(30);
  edds *ed = put_edds(ED_AT, regions);
  EXPECT_EQ(vds_copy_buffer(text.data(), ed, VDS_FROM_BUFFER, -1), 30);
  EXPECT_EQ(gather(guest, regions), text);

  // Bytes 7 to 21 cross all three regions: the last 3 of the first, all 10 of the second and the
  // first 2 of the third.
  EXPECT_EQ(vds_zero(ed, 7, 15), 0);
  std::string want = text;
  for (int i = 7; i < 22; i++) want[static_cast<size_t>(i)] = '\0';
  EXPECT_EQ(gather(guest, regions), want);

  // The filler shows that a copy of 12 bytes, 10 from the first region and 2 from the second,
  // leaves the rest of the buffer alone.
  std::string back(30, '?');
  EXPECT_EQ(vds_copy_buffer(back.data(), ed, VDS_TO_BUFFER, 12), 12);
  EXPECT_EQ(back.substr(0, 12), want.substr(0, 12));
  EXPECT_EQ(back.substr(12), std::string(18, '?'));
  errno = 0;
  // Only 10 bytes follow offset 20, so 11 is one too many.
  EXPECT_EQ(vds_zero(ed, 20, 11), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(VdsTest, DumpShowsTheDescriptor) {
  edds *ed = put_edds(ED_AT, {{0x1000, 0x10}, {0x2000, 0x20}}, 4);
  // The top bit is the disabled flag and must not show up in the size, which prints as 30.
  ed->ed_region_size = 0x80000030u;
  ed->ed_segment = 0x1234;
  ed->ed_offset = 0x56;
  log_start(MON_LOG_VDMA);
  vds_dump(ed);
  std::string log = log_end();
  for (const char *line : {"    VDS Disabled\n", "    ed_region_size = 30    ed_segment:offset = 1234:56\n",
                           "    ed_num_avail = 4       ed_num_used = 2\n",
                           "    edp_paddr[0] = 1000    edp_size[0] = 10\n",
                           "    edp_paddr[1] = 2000    edp_size[1] = 20\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
}

class VdsTextTest : public VdsTest {
 protected:
  // The translation works on process-wide tables and table names, so both are set for each test.
  // The direction is forgotten last, once the new tables are in place.
  void SetUp() override {
    VdsTest::SetUp();
    unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
    dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
    ASSERT_NE(unix_table, nullptr);
    ASSERT_NE(dos_table, nullptr);
    snprintf(unix_table_name, sizeof unix_table_name, "8859");
    snprintf(dos_table_name, sizeof dos_table_name, "pc437");
    set_nls_client(NLS_CLIENT_DOS);
    nls_forget_direction();
  }
  // Undoes SetUp in reverse order, and clears the table pointers so that later tests cannot reach
  // released tables.
  void TearDown() override {
    nls_forget_direction();
    for (kcsTable **t : {&unix_table, &dos_table}) {
      kcs_release_table(*t);
      *t = nullptr;
    }
    VdsTest::TearDown();
  }
};

TEST_F(VdsTextTest, HostTextIntoRegionsInDosCodes) {
  Regions regions = {{0x1000, 3}, {0x2000, 4}, {0x3000, 8}};
  edds *ed = put_edds(ED_AT, regions);
  // The literal is split because a hex escape takes every hex digit after it, and "cdef" are hex
  // digits.
  const char host[] = "ab\xe9" "cdefgh";  // e-acute: 0xE9 in 8859, 0x82 in pc437
  uint32_t state = 0;
  // The nine bytes are spread as 3, 4 and 2 over the regions.
  EXPECT_EQ(vds_sovan_u2d(ed, 100, host, 9, &state), 9);
  EXPECT_EQ(gather(guest, regions).substr(0, 9), "ab\x82" "cdefgh");
  // The room limits what is written.
  memset(at(0x1000), 0, 0x3000);
  EXPECT_EQ(vds_sovan_u2d(ed, 5, host, 9, &state), 5);
  // The explicit length 7 keeps the two zero bytes in the expected string; they show that nothing
  // was written past the room of 5.
  EXPECT_EQ(gather(guest, regions).substr(0, 7), std::string("ab\x82" "cd\0\0", 7));
  EXPECT_EQ(vds_sovan_u2d(ed, 0, host, 9, &state), 0);
}

TEST_F(VdsTextTest, BadDescriptorRefusedBeforeTranslation) {
  edds *ed = put_edds(ED_AT, {{GUEST_TEST_SIZE - 2, 4}});
  uint32_t state = 0;
  errno = 0;
  EXPECT_EQ(vds_sovan_u2d(ed, 4, "abcd", 4, &state), -1);
  EXPECT_EQ(errno, EFAULT);
  const void *data = ed;
  uint32_t count = 4;
  EXPECT_EQ(vds_sovan_d2u(&data, &count, &state), nullptr);
  // The caller's pointer is replaced only on success, so after a refusal it still names the
  // descriptor.
  EXPECT_EQ(data, ed);
}

TEST_F(VdsTextTest, RegionsGatheredAsHostText) {
  Regions regions = {{0x1000, 2}, {0x2000, 2}, {0x3000, 2}};
  edds *ed = put_edds(ED_AT, regions);
  memcpy(at(0x1000), "a\x82", 2);
  memcpy(at(0x2000), "bc", 2);
  memcpy(at(0x3000), "de", 2);
  const void *data = ed;
  // One less than the regions hold, so the final 'e' must stay behind.
  uint32_t count = 5, state = 0;
  char *host = vds_sovan_d2u(&data, &count, &state);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(data, host);
  EXPECT_EQ(std::string(host, count), "a\xe9" "bcd");
  vds_free(host);

  // Same code sets: the bytes are gathered unchanged into an own buffer.
  snprintf(dos_table_name, sizeof dos_table_name, "8859");
  // The call before replaced both data and count, and its buffer is released by now, so both are
  // set again.
  data = ed;
  count = 6;
  host = vds_sovan_d2u(&data, &count, &state);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(std::string(host, count), "a\x82" "bcde");
  vds_free(host);

  // The regions hold 6 bytes in all.
  count = 7;
  data = ed;
  EXPECT_EQ(vds_sovan_d2u(&data, &count, &state), nullptr);
  vds_free(nullptr);
}

}  // namespace
