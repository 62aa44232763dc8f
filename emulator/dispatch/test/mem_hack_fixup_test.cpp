// emMemHackFixup through wnPMFault's page fault above the memory image: the
// SIDT [EAX] seven bytes back found by a probe, and every shape that is not
// it left to the guest's page fault.
#include <gtest/gtest.h>

#include "dispatch_fixture.h"
#include "startup/em_state.h"

namespace {

struct Row {
  const char* what;
  std::vector<uint8_t> before;  // the 7 bytes before the faulting load
  uint32_t cr2;
  bool fixed;
};

class MemHackFixupTest : public fixture::Dispatch {};

TEST_F(MemHackFixupTest, OnlyTheSidtSequenceIsFixed) {
  const uint8_t nop = 0x90;
  const Row rows[] = {
      {"SIDT [EAX] seven bytes back", {0x0f, 0x01, 0x08, nop, nop, nop, nop}, 0xc0001002, true},
      {"SIDT [EBX]", {0x0f, 0x01, 0x0b, nop, nop, nop, nop}, 0xc0001002, false},
      {"SGDT [EAX]", {0x0f, 0x01, 0x00, nop, nop, nop, nop}, 0xc0001002, false},
      {"an undefined encoding", {0x0f, 0xff, 0x08, nop, nop, nop, nop}, 0xc0001002, false},
      {"a fault below the image", {0x0f, 0x01, 0x08, nop, nop, nop, nop}, 0x00401002, false},
  };
  for (const Row& r : rows) {
    fresh();
    emIDTR = table_image{0x7ff, fixture::kIdtBase};
    put(fixture::kCodeBase + fixture::kEventEip - 7, r.before);
    frame().kernel.cr2 = r.cr2;
    frame().ebx = 0x1234;
    event(14, {0x8b, 0x58, 0x02}, 0);  // MOV EBX, [EAX + 2]
    if (r.fixed) {
      EXPECT_EQ(frame().ebx, fixture::kIdtBase) << r.what;
      EXPECT_EQ(frame().kernel.eip, fixture::kEventEip) << r.what << ": the load is retried";
      EXPECT_EQ(emVectorCounts[14], 0u) << r.what;
      EXPECT_NE(log_text().find("emMemHackFixup: Found VFP6 SIDT: doing work around"), std::string::npos) << r.what;
    } else {
      EXPECT_EQ(frame().ebx, 0x1234u) << r.what;
      EXPECT_EQ(emVectorCounts[14], 1u) << r.what << ": the guest's page fault";
    }
  }
}

TEST_F(MemHackFixupTest, TooCloseToTheSegmentStartIsNoProbe) {
  frame().kernel.eip = 3;
  frame().kernel.cr2 = 0xc0001002;
  event(14, {0x8b, 0x58, 0x02});
  EXPECT_EQ(emVectorCounts[14], 1u);
  EXPECT_EQ(emVectorCounts[13], 0u) << "no fault for bytes the guest did not touch";
}

}  // namespace
