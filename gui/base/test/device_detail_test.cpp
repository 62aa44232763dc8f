// The detail text of a custom device: header lines, the lists of its attach
// type, the remapped lists of a direct device, unbounded lists.
#include "base/device_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the text of deviceDetailText, mostly by comparing it whole, so that a changed space,
// label or line order fails. A test fills the counts and arrays of one attach type, and a list
// whose count is zero gives no line. Labels are right-aligned to 16 columns before the colon. IRQ
// and DMA numbers are written in decimal, ranges in hex without a prefix.
const char kHeader[] =
    "           Token: card\n"
    "     Attach Type: Direct\n"
    "          Access: All User\n"
    "  Failure Action: Abort\n";

// The zeroed record matters: useraccess and failureaction stay 0, which the text shows as "All
// User" and "Abort", the words in kHeader.
devInfo directDevice() {
  devInfo info = {};
  info.devclass = ADM_CLASS_CUSTOM;
  info.attachtype = ADM_ATTACH_DIRECT;
  return info;
}

TEST(DeviceDetail, IrqsAndPortRange) {
  devInfo info = directDevice();
  info.u.direct.irq[0] = 5;
  info.u.direct.irq[1] = 7;
  info.u.direct.irqcount = 2;
  devRange ports[] = {{0x300, 0x31f}};
  info.u.direct.ioports = ports;
  info.u.direct.iocount = 1;
  EXPECT_EQ(deviceDetailText("card", info), std::string(kHeader) +
                                                "             IRQ: 5, 7\n"
                                                "          IOPort: 300-31f\n");
}

TEST(DeviceDetail, RemappedListsFollowTheirLists) {
  devInfo info = directDevice();
  info.useraccess = ADM_ACCESS_ROOT;
  info.failureaction = ADM_FAILURE_IGNORE;
  // A reference into the union, so the assignments below fill info itself.
  devDirect &d = info.u.direct;
  d.irq[0] = 3, d.irqcount = 1, d.physirq[0] = 11, d.physirqcount = 1;
  // Two DMA channels with one remapped channel: the two lists have their own counts and need not
  // be equally long.
  d.dma[0] = 1, d.dma[1] = 3, d.dmacount = 2, d.physdma[0] = 5, d.physdmacount = 1;
  devRange ports[] = {{0x220, 0x22f}, {0x388, 0x38b}}, physports[] = {{0x240, 0x24f}};
  devRange mem[] = {{0xd0000, 0xd7fff}}, physmem[] = {{0xe0000, 0xe7fff}};
  d.ioports = ports, d.iocount = 2, d.physioports = physports, d.physiocount = 1;
  d.memmapped = mem, d.memcount = 1, d.physmem = physmem, d.physmemcount = 1;
  // A remapped line comes right after the list it belongs to. The remapped IRQ 11 stays "11",
  // while port 0x220 becomes "220", which shows the two number bases side by side.
  EXPECT_EQ(deviceDetailText("snd", info),
            "           Token: snd\n"
            "     Attach Type: Direct\n"
            "          Access: Root Only\n"
            "  Failure Action: Ignore\n"
            "             IRQ: 3\n"
            "    Remapped IRQ: 11\n"
            "             DMA: 1, 3\n"
            "    Remapped DMA: 5\n"
            "          IOPort: 220-22f, 388-38b\n"
            " Remapped IOPort: 240-24f\n"
            "     MemMappedIO: d0000-d7fff\n"
            "  Remapped MemIO: e0000-e7fff\n");
}

TEST(DeviceDetail, VirtualDeviceHasNoRemappedLines) {
  devInfo info = {};
  info.attachtype = ADM_ATTACH_VPIPPI;
  info.failureaction = ADM_FAILURE_WARN;
  info.u.vpippi.irq[0] = 9, info.u.vpippi.irqcount = 1;
  devRange mem[] = {{0xc8000, 0xcbfff}};
  // The virtual device's lists live in another union member than those of a direct device, so the
  // text must pick the member by attachtype.
  info.u.vpippi.memmapped = mem, info.u.vpippi.memcount = 1;
  EXPECT_EQ(deviceDetailText("vp", info),
            "           Token: vp\n"
            "     Attach Type: Virtual\n"
            "          Access: All User\n"
            "  Failure Action: Warning\n"
            "             IRQ: 9\n"
            "     MemMappedIO: c8000-cbfff\n");
}

TEST(DeviceDetail, FailureActionOutsideTheRangeIsInvalid) {
  // -1 lies just below 0, the value shown as "Abort". An unknown value gives the word "Invalid" in
  // the usual place and does not drop the line.
  for (int action : {-1, 3, 77}) {
    devInfo info = directDevice();
    info.failureaction = action;
    EXPECT_NE(deviceDetailText("card", info).find("  Failure Action: Invalid\n"), std::string::npos) << action;
  }
}

TEST(DeviceDetail, LongRangeListIsWrittenWhole) {
  std::vector<devRange> ranges;
  // Blocks of 16 ports without gaps. The last one has i = 499, so it starts at 0x10000 + 7984 =
  // 0x11f30 and ends at 0x11f3f.
  for (uint32_t i = 0; i < 500; ++i) ranges.push_back({0x10000 + i * 16, 0x10000 + i * 16 + 15});
  devInfo info = directDevice();
  // Take the pointer after the vector is filled, since a later push_back could move the array.
  info.u.direct.ioports = ranges.data();
  info.u.direct.iocount = static_cast<int32_t>(ranges.size());
  std::string text = deviceDetailText("card", info);
  EXPECT_NE(text.find("          IOPort: 10000-1000f, 10010-1001f"), std::string::npos);
  // The 500 ranges take 500 * 11 + 499 * 2 = 6498 characters, so a fixed line buffer of a few
  // kilobytes would lose the end. The newline in the search text shows that the list stops right
  // there.
  EXPECT_NE(text.find(", 11f30-11f3f\n"), std::string::npos) << "the last of 500 ranges";
}

}  // namespace
