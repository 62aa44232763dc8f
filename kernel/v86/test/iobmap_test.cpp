// The I/O permission bitmaps and their combination in the private TSS.
#include <cstring>

#include "test/device_fixture.h"
#include "devices/vga.h"
#include "v86/iobmap.h"
#include "vm/hooks.h"

namespace {

// In static memory: the test double takes the top of the address space as unmapped.
nxe_tss g_tss;
// Room for the 0x80 bytes that cover ports 0 to 0x3ff, and some more.
u8 g_win[0x90];

class IobmapTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(_V_allocVxlIobmap(p), 1);
    // 0x55 is none of the values the tests expect to be written, so an untouched byte can be told
    // apart. The base is set after the fill, which would overwrite it.
    std::memset(&g_tss, 0x55, sizeof g_tss);
    g_tss.io_bitmap_base = u16(offsetof(nxe_tss, io_bitmap));
    std::memset(g_win, 0, sizeof g_win);
  }
  // Kept out of SetUp because RequestResults first checks the answers of a session without a TSS.
  void use_tss() { p->v_tss = &g_tss; }
  void windows_map(u32 bytes) {
    p->win_iobmap = u32(reinterpret_cast<uintptr_t>(g_win));
    // The last port covered, not a count: 0x80 bytes give 0x3ff.
    p->win_iobmmax = u16(bytes * 8 - 1);
  }
};

TEST_F(IobmapTest, TheModulesBitmapTrapsEverythingAtFirst) {
  EXPECT_EQ(p->vxl_iobmmax, 0x800);
  // Byte 256 holds ports 0x800 to 0x807. It is needed even for port 0x7ff, since the check reads
  // two bytes from port / 8 on.
  EXPECT_EQ(p->vxl_iobmap[256], 0xff);
  EXPECT_EQ(p->vxl_iobmap[257], 0x00);
  EXPECT_EQ(_V_chk_vxliobmap(p, 0x3da, 1), 1);
  // Opens 0x3d8 to 0x3df and leaves 0x3e0 trapped. An access traps if one of its ports does: two
  // bytes at 0x3df and four at 0x3dd both reach 0x3e0.
  p->vxl_iobmap[0x3d8 / 8] = 0x00;
  p->vxl_iobmap[0x3e0 / 8] = 0x01;
  struct {
    u32 port, size;
    int traps;
  } cases[] = {{0x3da, 1, 0}, {0x3de, 2, 0}, {0x3df, 2, 1}, {0x3dc, 4, 0}, {0x3dd, 4, 1}, {0x7ff, 2, 1}};
  for (const auto& c : cases) EXPECT_EQ(_V_chk_vxliobmap(p, c.port, c.size), c.traps) << std::hex << c.port;
}

TEST_F(IobmapTest, TheWindowsBitmap) {
  p->win_iobmap = 0xffffffff;
  EXPECT_EQ(_V_chk_winiobmap(p, 0x60, 1), 0) << "Windows has none";
  p->win_iobmap = 0;
  EXPECT_EQ(_V_chk_winiobmap(p, 0x60, 1), 2) << "none recorded";
  windows_map(0x10);
  // Byte 0x0c starts at port 0x60, so bit 1 is port 0x61.
  g_win[0x0c] = 0x02;
  EXPECT_EQ(_V_chk_winiobmap(p, 0x60, 1), 0);
  EXPECT_EQ(_V_chk_winiobmap(p, 0x61, 1), 1);
  EXPECT_EQ(_V_chk_winiobmap(p, 0x80, 1), 1) << "beyond its end";
  // The limit stays at 0x7f, so port 0x10 passes the range test and the answer comes from the
  // failed copy.
  p->win_iobmap = 0xfff00000;
  EXPECT_EQ(_V_chk_winiobmap(p, 0x10, 1), 1) << "a read fault counts as set";
}

TEST_F(IobmapTest, CombinationOpensOnlyWhatBothAllow) {
  use_tss();
  u8* hw = g_tss.io_bitmap;
  p->win_iobmap = 0xffffffff;
  // Opening ports in the module's bitmap also refreshes the TSS for that range; no separate call
  // is needed.
  EXPECT_EQ(_V_vmiobmap(0x3c0, 0x3df, 0), 0);
  EXPECT_EQ(hw[0x3c0 / 8], 0x00);
  EXPECT_EQ(hw[0x3bf / 8], 0x55) << "outside the range nothing changes";
  windows_map(0x80);
  g_win[0x3c0 / 8] = 0x0f;
  EXPECT_EQ(_V_vxlCoalesceIOBitMaps(p, 0x3c0, 0x3df), 0);
  EXPECT_EQ(hw[0x3c0 / 8], 0x0f);
  EXPECT_EQ(hw[0x3c8 / 8], 0x00);
  // 0x79 bytes end with index 0x78, ports 0x3c0 to 0x3c7; port 0x3c8 is in byte 0x79.
  windows_map(0x79);  // ends before the byte of 0x3c8
  EXPECT_EQ(_V_vxlCoalesceIOBitMaps(p, 0x3c0, 0x3df), 0);
  EXPECT_EQ(hw[0x3c8 / 8], 0xff) << "beyond the Windows bitmap";
  EXPECT_EQ(_V_vmiobmap(0x3da, 0x3da, 1), 0);
  EXPECT_EQ(hw[0x3d8 / 8] & 0x04, 0x04) << "one port";
  EXPECT_EQ(_V_vmiobmap(0x400, 0x40f, 0), 0);
  EXPECT_EQ(hw[0x400 / 8], 0x55) << "ports above 0x3ff never open in the hardware bitmap";
  // The module's own bitmap does open above 0x3ff, as far as vxl_iobmmax.
  EXPECT_EQ(_V_chk_vxliobmap(p, 0x400, 1), 0);
}

// The VGA's ranges open together and close again; the ports between them stay trapped.
TEST_F(IobmapTest, TheVgaPortsOpenAndClose) {
  use_tss();
  p->win_iobmap = 0xffffffff;
  struct {
    u32 port;
    bool vga;
  } ports[] = {{0x3b3, false}, {0x3b4, true}, {0x3ba, true}, {0x3bb, false}, {0x3bf, false},
               {0x3c0, true},  {0x3cf, true}, {0x3d0, false}, {0x3d4, true},  {0x3da, true}, {0x3db, false}};
  for (int action : {0, 1}) {
    EXPECT_EQ(_V_vega_ports(action), 0);
    for (const auto& c : ports)
      EXPECT_EQ(_V_chk_vxliobmap(p, c.port, 1), c.vga ? action : 1) << std::hex << c.port << " " << action;
  }
  // The request finds its session through the caller, not an argument, so unbinding it is enough
  // to make it fail.
  _V_bind_session(nullptr);
  EXPECT_EQ(_V_vega_ports(0), 1) << "no session";
  _V_bind_session(p);
}

TEST_F(IobmapTest, RequestResults) {
  EXPECT_EQ(_V_vmiobmap(0x20, 0x10, 0), 1);
  EXPECT_EQ(_V_vmiobmap(0x10, 0x20, 2), 1);
  EXPECT_EQ(_V_vmiobmap(0x10, 0x801, 0), 2);
  // The 1 comes from the combining step, after the module's bitmap has already been changed.
  EXPECT_EQ(_V_vmiobmap(0x10, 0x20, 0), 1) << "no private TSS";
  u32 start = 0;
  EXPECT_EQ(_V_vxlGetBmapStart(p, 0x3ff, &start), -1);
  EXPECT_EQ(_V_vxlDisableBmap(p), -1);
  use_tss();
  EXPECT_EQ(_V_vxlGetBmapStart(p, 0x400, &start), -1);
  EXPECT_EQ(_V_vxlGetBmapStart(p, 0x3ff, &start), 0);
  EXPECT_EQ(start, u32(reinterpret_cast<uintptr_t>(g_tss.io_bitmap)));
}

TEST_F(IobmapTest, SwitchingTheHardwareBitmapOffAndOn) {
  use_tss();
  u16 base = g_tss.io_bitmap_base;
  EXPECT_EQ(_V_set_viobmap(p, u32(reinterpret_cast<uintptr_t>(g_win)), u32(reinterpret_cast<uintptr_t>(g_win)) + 0x80, 1), 0);
  EXPECT_EQ(p->win_iobmmax, 0x3ff);
  EXPECT_EQ(g_tss.io_bitmap_base, 0xdfff);
  EXPECT_NE(p->vm86_mode & VM86MD_IOBM_OFF, 0u);
  // A second switch-off must do nothing, or it would save 0xdfff over the real base that is
  // checked next.
  EXPECT_EQ(_V_vxlDisableBmap(p), 0);
  u32 start = 0;
  EXPECT_EQ(_V_vxlGetBmapStart(p, 0x3ff, &start), 0);
  EXPECT_EQ(start, u32(reinterpret_cast<uintptr_t>(g_tss.io_bitmap))) << "the saved base";
  // A start of 0xffffffff means no Windows bitmap and outweighs the disable argument: the
  // combination is written through the saved base, then the base is put back.
  EXPECT_EQ(_V_set_viobmap(p, 0xffffffff, 0xffffffff, 1), 0);
  EXPECT_EQ(g_tss.io_bitmap_base, base);
  EXPECT_EQ(p->vm86_mode & VM86MD_IOBM_OFF, 0u);
  EXPECT_EQ(g_tss.io_bitmap[0], 0xff) << "the module's bitmap alone";
  EXPECT_EQ(_V_vxlEnableBmap(p), 0);
}

TEST_F(IobmapTest, ABitmapLeftOffByAnEarlierSessionIsNotWrittenThrough) {
  // The process's TSS as a session before left it: switched off, the base kept
  // in that session alone.
  use_tss();
  // This session's VM86MD_IOBM_OFF is clear, so the base is taken from the TSS itself, and 0xdfff
  // is refused as lying outside it.
  g_tss.io_bitmap_base = 0xdfff;
  const nxe_tss before = g_tss;
  EXPECT_EQ(_V_set_viobmap(p, 0, 0x80, 0), 0);
  EXPECT_EQ(std::memcmp(&g_tss, &before, sizeof g_tss), 0) << "nothing written at the base or beyond the TSS";
  u32 start = 0;
  EXPECT_EQ(_V_vxlGetBmapStart(p, 0x3ff, &start), -1);

  // The machine's exit switches the bitmap back on for the next session.
  g_tss.io_bitmap_base = u16(offsetof(nxe_tss, io_bitmap));
  ASSERT_EQ(_V_vxlDisableBmap(p), 0);
  _V_vm86_toe_exit(p);
  EXPECT_EQ(g_tss.io_bitmap_base, offsetof(nxe_tss, io_bitmap));
  EXPECT_EQ(p->vm86_mode & VM86MD_IOBM_OFF, 0u);
}

}  // namespace
