// Hardware conflicts between custom devices and the texts that report them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/device_conflicts.h"

namespace {

// Checks when two devInfo records count as conflicting and which texts a list of such devices
// yields. Direct wraps one port range, so the same case runs through rangesOverlap and through
// devicesConflict. Devices keeps names and infos in step and hands them out as ChosenDevice
// entries for the text functions. The info records hold pointers to range arrays and not the
// ranges themselves, so an array must outlive the calls that use it.
devRange r(uint32_t a, uint32_t b) { return {a, b}; }

// A direct device with one I/O range.
struct Direct {
  devRange io[1];
  devInfo info = {};
  // ioports points into this object's own io array. A copied Direct would still point at the array
  // of the original, so use named locals and do not copy them.
  Direct(devRange range) : io{range} {
    info.attachtype = ADM_ATTACH_DIRECT;
    info.u.direct.ioports = io;
    info.u.direct.iocount = 1;
  }
};

TEST(DeviceConflicts, OverlappingRanges) {
  struct Case {
    devRange a, b;
    bool overlap;
  };
  const Case cases[] = {
      {r(0x300, 0x31f), r(0x310, 0x317), true},   // the second inside the first
      {r(0x310, 0x317), r(0x300, 0x31f), true},   // the first inside the second
      {r(0x300, 0x30f), r(0x310, 0x31f), false},  // adjacent
      {r(0x300, 0x310), r(0x310, 0x31f), true},   // closed ranges share 0x310
      {r(0x330, 0x330), r(0x330, 0x333), true},   // a single port
      {r(0x200, 0x20f), r(0x300, 0x30f), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rangesOverlap(c.a, c.b), c.overlap) << std::hex << c.a.start << "-" << c.a.end;
    Direct x(c.a), y(c.b);
    EXPECT_EQ(devicesConflict(&x.info, &y.info), c.overlap);
  }
}

TEST(DeviceConflicts, SharedNumbersAndListsOfEachAttachType) {
  devInfo direct = {}, vpippi = {}, spooler = {};
  direct.attachtype = ADM_ATTACH_DIRECT;
  vpippi.attachtype = ADM_ATTACH_VPIPPI;
  spooler.attachtype = ADM_ATTACH_SPOOLER;
  spooler.u.spooler.printercommand = nullptr;
  direct.u.direct.irq[0] = 5;
  direct.u.direct.irqcount = 1;
  vpippi.u.vpippi.irq[0] = 7;
  vpippi.u.vpippi.irqcount = 1;
  // The direct device has IRQ 5 and the virtual one has IRQ 7, so nothing is shared yet.
  EXPECT_FALSE(devicesConflict(&direct, &vpippi));
  vpippi.u.vpippi.irq[1] = 5;
  vpippi.u.vpippi.irqcount = 2;
  EXPECT_TRUE(devicesConflict(&direct, &vpippi)) << "shared IRQ";
  // IRQ 5 stays in slot 1 but no longer counts. Without this the DMA check below would pass on the
  // shared IRQ alone.
  vpippi.u.vpippi.irqcount = 1;

  direct.u.direct.dma[0] = 3;
  direct.u.direct.dmacount = 1;
  vpippi.u.vpippi.dma[0] = 3;
  vpippi.u.vpippi.dmacount = 1;
  // The virtual device comes first here and second in the IRQ check, so both argument orders are
  // covered.
  EXPECT_TRUE(devicesConflict(&vpippi, &direct)) << "shared DMA";
  vpippi.u.vpippi.dmacount = 0;

  // The two umb ranges overlap in part: cb000 to cbfff lies in both.
  devRange mem[] = {r(0xd0000, 0xdffff)}, umb[] = {r(0xc8000, 0xcbfff)}, umb2[] = {r(0xcb000, 0xcc000)};
  direct.u.direct.memmapped = mem;
  direct.u.direct.memcount = 1;
  vpippi.u.vpippi.memmapped = mem;
  vpippi.u.vpippi.memcount = 1;
  EXPECT_TRUE(devicesConflict(&direct, &vpippi)) << "memory-mapped ranges";
  // The memory list goes out of play before the umb lists come in, so that the next conflict can
  // come from nothing else.
  vpippi.u.vpippi.memcount = 0;
  direct.u.direct.umb = umb;
  direct.u.direct.umbcount = 1;
  vpippi.u.vpippi.umb = umb2;
  vpippi.u.vpippi.umbcount = 1;
  EXPECT_TRUE(devicesConflict(&direct, &vpippi)) << "upper-memory ranges";
  vpippi.u.vpippi.umbcount = 0;
  // The direct device still lists IRQ 5, DMA 3, mem and umb, while the virtual one is back to IRQ
  // 7. Its old DMA value and range pointers are still set, so this also shows that the counts
  // decide and not the leftovers.
  EXPECT_FALSE(devicesConflict(&direct, &vpippi));

  // Remapped (physical) lists are the host's side: they do not count.
  devInfo other = {};
  other.attachtype = ADM_ATTACH_DIRECT;
  other.u.direct.physirq[0] = 5;
  other.u.direct.physirqcount = 1;
  EXPECT_FALSE(devicesConflict(&direct, &other));
  EXPECT_FALSE(devicesConflict(&direct, &spooler));
}

// Devices that all share IRQ 5 unless told otherwise.
struct Devices {
  std::vector<std::string> names;
  std::vector<devInfo> infos;
  // The entries point into infos, and a later add() may move that vector's storage. Take a new
  // list after each add() and do not keep an old one.
  std::vector<ChosenDevice> chosen() const {
    std::vector<ChosenDevice> c;
    for (size_t i = 0; i < names.size(); ++i) c.push_back({names[i].c_str(), &infos[i]});
    return c;
  }
  void add(const std::string &name, int irq) {
    names.push_back(name);
    devInfo d = {};
    d.attachtype = ADM_ATTACH_DIRECT;
    d.u.direct.irq[0] = irq;
    d.u.direct.irqcount = 1;
    infos.push_back(d);
  }
};

TEST(ConflictTexts, StatusOfNoneOneAndMorePairs) {
  const char pair[] = "There is a conflict between\n%1 and\n%2.", many[] = "Multiple device conflicts\ndetected.";
  Devices d;
  d.add("sound", 5);
  d.add("scanner", 11);
  // IRQs 5 and 11 differ, so there is no pair and the text is empty.
  EXPECT_EQ(conflictStatusText(d.chosen(), pair, many), "");
  EXPECT_FALSE(anyConflict(d.chosen()));
  d.add("midi", 5);
  // The pair is named in the order of adding, and the scanner between the two is passed over.
  EXPECT_EQ(conflictStatusText(d.chosen(), pair, many), "There is a conflict between\nsound and\nmidi.");
  EXPECT_TRUE(anyConflict(d.chosen()));
  d.add("modem", 11);
  // Two pairs now exist, sound with midi on IRQ 5 and scanner with modem on IRQ 11. The second
  // text is then used as it stands, without names.
  EXPECT_EQ(conflictStatusText(d.chosen(), pair, many), many);
}

TEST(ConflictTexts, ListOfTheConflictingOnesOnly) {
  Devices d;
  d.add("sound", 5);
  d.add("scanner", 11);
  d.add("midi", 5);
  EXPECT_EQ(conflictList(d.chosen()), "sound, midi");
  EXPECT_EQ(conflictList({}), "");
}

TEST(ConflictTexts, LongListBrokenAfterFortyAndCutAt255) {
  Devices d;
  for (int i = 1; i <= 20; ++i) d.add("conflicting-dev-" + std::string(i < 10 ? "0" : "") + std::to_string(i), 5);
  // 18-character names: each piece with its separator is 20 characters, so a
  // line passes 40 after its third name; the thirteenth name would pass 255.
  std::string want;
  // Twelve names of 18, eleven separators of 2 and three line breaks make 241 characters. A
  // thirteenth name would add 21 and reach 262. The break follows the separator, so a broken line
  // ends in a comma and a space.
  for (int i = 1; i <= 12; ++i) {
    want += d.names[i - 1];
    if (i < 12) want += ", ";
    if (i % 3 == 0 && i < 12) want += "\n";
  }
  std::string list = conflictList(d.chosen());
  EXPECT_EQ(list, want);
  EXPECT_LE(list.size(), CONFLICT_LIST_MAX);

  std::string long_template(2000, 'x');
  long_template += "%1";
  // The template and the 241-character list together exceed the box buffer, so the text is cut to
  // its size less one, the place of the terminating null.
  EXPECT_EQ(conflictBoxText(long_template.c_str(), list).size(), static_cast<size_t>(CONFLICT_BOX_SIZE - 1));
  EXPECT_EQ(conflictBoxText("among:\n%1.", "a, b"), "among:\na, b.");
}

}  // namespace
