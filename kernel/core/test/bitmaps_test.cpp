// Resource maps after module start.
#include "core/bitmaps.h"
#include "test/module_fixture.h"

namespace {

using BitmapTest = ModuleTest;

struct AllocCase {
  int (*alloc)(u32, u32);
  u32 first, last;
  int expect;
};

TEST_F(BitmapTest, HostOwnedResourcesAreTakenAtStart) {
  // The cases run in order against the same maps, so later answers depend on earlier claims:
  // 0x40-0x6f is granted, and 0x3f-0x40 is then refused because one port of it is taken.
  const AllocCase cases[] = {
      {_V_port_alloc, 0x1f8, 0x1ff, 0},  // 0x1f8 is the host's
      {_V_port_alloc, 0x1f9, 0x1ff, 1},
      {_V_port_alloc, 0x1f9, 0x1f9, 0},  // now taken
      {_V_port_alloc, 0x40, 0x6f, 1},
      {_V_port_alloc, 0x3f, 0x40, 0},
      {_V_vectalloc, 8, 8, 0},
      {_V_vectalloc, 2, 7, 1},
      {_V_vectalloc, 14, 20, 0},
      {_V_memio_alloc, 127, 128, 0},
      {_V_memio_alloc, 128, 254, 1},
  };
  for (const AllocCase& c : cases) EXPECT_EQ(c.alloc(c.first, c.last), c.expect) << c.first << "-" << c.last;
}

TEST_F(BitmapTest, RangesBeyondTheEndOnlyMarkTheirInsidePart) {
  EXPECT_EQ(_V_port_alloc(0x3f0, 0x500), 1);
  // The claim of 0x3f0-0x500 reached 0x3ff, the last port inside the map, while the check from
  // 0x400 on finds nothing marked.
  EXPECT_EQ(_V_chkbmap(&_V_portmap, 0x3ff, 0x3ff), 1);
  EXPECT_EQ(_V_chkbmap(&_V_portmap, 0x400, 0x500), 0);
  EXPECT_EQ(_V_port_alloc(0x400, 0x400), 1);  // outside: never taken
  // Vector 99 is inside the map, so the single claim that follows is refused.
  EXPECT_EQ(_V_vectalloc(99, 200), 1);
  EXPECT_EQ(_V_vectalloc(99, 99), 0);
}

TEST_F(BitmapTest, FreeClearsAndFreeingAFreeRangeSucceeds) {
  EXPECT_EQ(_V_port_free(0x300, 0x30f), 1);
  EXPECT_EQ(_V_port_alloc(0x300, 0x30f), 1);
  EXPECT_EQ(_V_port_free(0x300, 0x30f), 1);
  // A port from the middle of the freed range can be claimed again, so the free did clear its
  // bits.
  EXPECT_EQ(_V_port_alloc(0x308, 0x308), 1);
  EXPECT_EQ(_V_chkbmap(&_V_portmap, 0x30f, 0x308), 0);  // first > last is empty
}

}  // namespace
