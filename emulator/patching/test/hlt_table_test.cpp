// The HLT patch-point table: the pool's limit, buckets by the low seven
// address bits with move to front, misses, removal, and the dump lines.
#include <gtest/gtest.h>

#include <string>

#include "image_fixture.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"

namespace {

// Gives each test a newly initialised table and an open log, and turns the table's 32-bit entry
// addresses back into pointers.
class HltTableTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
    HltInit();
  }
  // The low seven bits choose the bucket: 0xC0012345 falls in bucket 0x45.
  const hlt_bucket& bucket(uint32_t location) { return emHltTable->buckets[location & HLT_BUCKET_MASK]; }
  const hlt_patch* first(uint32_t location) {
    return reinterpret_cast<const hlt_patch*>(uintptr_t(bucket(location).first));
  }
};

TEST_F(HltTableTest, TheInitialTableIsEmpty) {
  EXPECT_EQ(emHltTable->hlt_hsmask, 0x7Fu);
  EXPECT_EQ(emHltTable->free_count, MAX_PATCH);
  EXPECT_EQ(HltNumPatches(), 0u);
  for (const hlt_bucket& b : emHltTable->buckets) {
    EXPECT_EQ(b.first, 0u);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.reserved1 | b.reserved2 | b.reserved3, 0u);
  }
}

TEST_F(HltTableTest, TwelveHundredPointsFitAndTheNextIsRefused) {
  // Consecutive addresses spread over the 128 buckets, ten entries in buckets 0 to 47 and nine in
  // the others, so the limit met here is the pool's and not a bucket's.
  for (uint32_t i = 0; i < MAX_PATCH; ++i) ASSERT_NE(HltAddPatch(0x80000000 + i, HLT_OP_PUSHF), nullptr) << i;
  EXPECT_EQ(HltNumPatches(), MAX_PATCH);
  EXPECT_EQ(HltAddPatch(0x90000000, HLT_OP_POPF), nullptr);
  EXPECT_EQ(HltNumPatches(), MAX_PATCH);
  // A refused point must leave no entry behind; 0 is the answer for an address that is not
  // registered.
  EXPECT_EQ(HltLookup(0x90000000), 0);
  EXPECT_EQ(HltLookup(0x80000000 + 1199), HLT_OP_PUSHF);
  bool logged = log_text().find("HltAddPatch: OUT OF PATCHES: MAX_PATCH 1200\n") != std::string::npos;
  // Comparing with kTraceBuild tests both builds: the line must be there in one and missing in the
  // other.
  EXPECT_EQ(logged, kTraceBuild) << "the line belongs to the trace build";
}

TEST_F(HltTableTest, PointsOneBucketApartShareItAndAHitMovesToTheFront) {
  // Adding 128 keeps the low seven bits, so both points share bucket 0x45, while b + 1 goes to
  // 0x46 and leaves the count there at 2.
  const uint32_t a = 0xC0012345, b = a + 128;
  ASSERT_NE(HltAddPatch(a, HLT_OP_PUSHF), nullptr);
  ASSERT_NE(HltAddPatch(b, HLT_OP_POPF), nullptr);
  ASSERT_NE(HltAddPatch(b + 1, HLT_OP_HLT), nullptr);
  EXPECT_EQ(bucket(a).count, 2u);
  EXPECT_EQ(first(a)->location, b) << "a new point goes first";
  EXPECT_EQ(HltLookup(a), HLT_OP_PUSHF);
  EXPECT_EQ(first(a)->location, a) << "the hit moved to the front";
  EXPECT_EQ(first(a)->hits, 1u);
  // The depth adds up the position of each hit, 2 now and 1 for the next lookup, which makes 3.
  EXPECT_EQ(first(a)->depth, 2u) << "found as the second entry";
  EXPECT_EQ(emHltTable->last_found, bucket(a).first);
  EXPECT_EQ(HltLookup(a), HLT_OP_PUSHF);
  EXPECT_EQ(first(a)->depth, 3u) << "then as the first";
  EXPECT_EQ(first(a)->hits, 2u);
  EXPECT_EQ(HltLookup(b + 1), HLT_OP_HLT);
}

TEST_F(HltTableTest, AMissCountsNothing) {
  ASSERT_NE(HltAddPatch(0x1000, HLT_OP_PUSHF), nullptr);
  ASSERT_NE(HltAddPatch(0x1080, HLT_OP_POPF), nullptr);
  // All three addresses fall in bucket 0, so the miss walks past both entries before giving up.
  EXPECT_EQ(HltLookup(0x1100), 0);
  EXPECT_EQ(emHltTable->last_found, 0xFFFFFFFFu);
  for (const hlt_patch* e = first(0x1000); e; e = reinterpret_cast<const hlt_patch*>(uintptr_t(e->next))) {
    EXPECT_EQ(e->hits, 0u);
    EXPECT_EQ(e->depth, 0u);
  }
  EXPECT_EQ(first(0x1000)->location, 0x1080u) << "the order stays";
}

TEST_F(HltTableTest, RemovalUnlinksAndFreesButKeepsTheCount) {
  ASSERT_NE(HltAddPatch(0x2000, HLT_OP_PUSHF), nullptr);
  ASSERT_NE(HltAddPatch(0x2080, HLT_OP_POPF), nullptr);
  // The newest point heads its bucket, so this removal has to relink the bucket itself.
  HltRemovePatch(0x2080);
  EXPECT_EQ(HltLookup(0x2080), 0);
  EXPECT_EQ(HltLookup(0x2000), HLT_OP_PUSHF);
  EXPECT_EQ(bucket(0x2000).count, 1u);
  // Two entries were taken from the pool and one came back.
  EXPECT_EQ(emHltTable->free_count, MAX_PATCH - 1);
  EXPECT_EQ(HltNumPatches(), 2u) << "the count of registered points is not lowered";
  HltRemovePatch(0x3000);  // no such point: nothing changes
  EXPECT_EQ(emHltTable->free_count, MAX_PATCH - 1);
  ASSERT_NE(HltAddPatch(0x2100, HLT_OP_HLT), nullptr) << "the freed entry serves again";
}

TEST_F(HltTableTest, DumpListsEachBucketAndEntry) {
  ASSERT_NE(HltAddPatch(0x5, HLT_OP_PUSHF), nullptr);
  ASSERT_NE(HltAddPatch(0x85, HLT_OP_POPF), nullptr);
  // An opcode without a name in the dump, to get the UNKNOWN line.
  ASSERT_NE(HltAddPatch(0x6, 0x90), nullptr);
  // The bucket starts as 0x85, 0x5. The first lookup finds 0x5 second and the next finds it first:
  // 2 calls, total 3, and an average of 1 by integer division. 0x85 is then found second and ends
  // in front with 1 call and total 2.
  HltLookup(0x5);
  HltLookup(0x5);
  HltLookup(0x85);
  HltDumpBuckets();
  std::string log = log_text();
  if (!kTraceBuild) {
    EXPECT_EQ(log, "") << "the release build writes nothing";
    return;
  }
  // Empty buckets are listed too, from the first to the last.
  EXPECT_NE(log.find("HltBuck 0 count 0\n"), std::string::npos);
  EXPECT_NE(log.find("HltBuck 127 count 0\n"), std::string::npos);
  const std::string bucket5 = "HltBuck 5 count 2\n"
                              "call=     1 tot=     2 ave=     2 buck=  5 ins=POPF    Addr=85\n"
                              "call=     2 tot=     3 ave=     1 buck=  5 ins=PUSHF   Addr=5\n";
  EXPECT_NE(log.find(bucket5), std::string::npos) << log;
  EXPECT_NE(log.find("HltBuck 6 count 1\ncall=     0 tot=     0 ave=     0 buck=  6 ins=UNKNOWN Addr=6\n"),
            std::string::npos);
}

}  // namespace
