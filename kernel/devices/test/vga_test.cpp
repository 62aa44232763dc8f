// The VGA adapter: its record's defaults, the CRTC pair, the attribute
// controller, the DAC and the graphics controller; the 900-byte read. The
// other adapters' defaults beside it.
#include <cstring>

#include "node_fixture.h"
#include "core/sync.h"
#include "devices/display_adapters.h"
#include "devices/vdsp_node.h"
#include "devices/vga.h"

namespace {

// Attaches an adapter through the display node and checks its registers from both sides, by guest
// port accesses and by looking into the live record. Most VGA registers sit behind an index port,
// so the tests write an index first and then the data, and they follow what happens to indexes out
// of range. The attach creates the record with its defaults, and several tests rely on them, above
// all on the colour CRTC pair being selected. The last test follows register changes through the
// dirty bits to the node's read.
dinit_req g_req;
// Longer than the 900 bytes the read must give, so a wrong length in either direction can be seen.
u8 g_read[1000];

class VgaTest : public NodeTest {
 protected:
  void attach(u32 word) {
    ASSERT_EQ(_V_openVirtDisp(0), 0);
    g_req = dinit_req{0, word, 0, 0, 0, 0, 0};
    s32 value = 0;
    ASSERT_EQ(_V_ioctlVirtDisp(DINIT, arg(&g_req), 0, &value), 0);
  }
  // The live record behind entry 0, valid only after attach(). vga() and mono() cast the same
  // pointer without a check, so the caller picks the one that fits the attached kind.
  void* record() const { return _V_vdsp_devarray_p[0].vpi->v_vdev; }
  vvga* vga() const { return static_cast<vvga*>(record()); }
  vmono* mono() const { return static_cast<vmono*>(record()); }
};

// Takes the array by reference, so its length is part of the comparison, and a register array of
// another size fails rather than being compared in part.
template <size_t N>
std::vector<u8> bytes(const u8 (&a)[N]) {
  return std::vector<u8>(a, a + N);
}

TEST_F(VgaTest, TheRecordsDefaults) {
  attach(VDSP_KIND_VGA);
  const vvga& g = *vga();
  EXPECT_EQ(p->vga_vptr->vpi_flags, u32(VPIF_VGA));
  // Bit 0 is set, which puts the CRTC pair at 0x3d4. The register tests depend on this start
  // state.
  EXPECT_EQ(g.misc_output, 0x67);
  EXPECT_EQ(bytes(g.seq), (std::vector<u8>{0x00, 0x03, 0x00, 0x02}));
  EXPECT_EQ(g.seq_index, 4);
  // 0x18 is the last of the 25 CRTC registers, just as 8 is the last of the graphics controller's
  // nine.
  EXPECT_EQ(g.crtc_index, 0x18);
  EXPECT_EQ(bytes(g.crtc), (std::vector<u8>{0x5f, 0x4f, 0x50, 0x82, 0x55, 0x81, 0xbf, 0x1f, 0x00,
                                            0x4f, 0x0d, 0x0e, 0x00, 0x00, 0x00, 0x82, 0x9c, 0x0e,
                                            0x8f, 0x28, 0x1f, 0x96, 0xb9, 0xa3, 0xff}));
  EXPECT_EQ(bytes(g.attr), (std::vector<u8>{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39,
                                            0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x08, 0x00, 0x0f, 0x08}));
  // Bit 5 plus index 20, one past the last attribute register, so a stray data write would store
  // nothing.
  EXPECT_EQ(g.attr_index, 0x34);
  EXPECT_EQ(g.vvga_attr_flipflop, 0);
  EXPECT_EQ(bytes(g.gc), (std::vector<u8>{0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0e, 0x00, 0xff}));
  EXPECT_EQ(g.gc_index, 8);
  EXPECT_EQ(g.gc6_previous, 0x0e);
  EXPECT_EQ(g.dac_write_index, 0x40);
  EXPECT_EQ(g.dac_read_index, 0);
  EXPECT_EQ(g.dac_component, 0x40);
  EXPECT_EQ(g.dac_table, g.dac);
  // The 64-colour palette: bits 0-2 blue, green, red at 2/3, bits 3-5 at 1/3.
  struct {
    u32 entry;
    u8 r, g, b;
  } colours[] = {{0, 0, 0, 0},          {1, 0, 0, 0x2a},       {2, 0, 0x2a, 0},    {4, 0x2a, 0, 0},
                 {7, 0x2a, 0x2a, 0x2a}, {0x38, 0x15, 0x15, 0x15}, {0x3f, 0x3f, 0x3f, 0x3f}, {0x14, 0x2a, 0x15, 0}};
  for (const auto& c : colours) {
    EXPECT_EQ(bytes(g.dac[c.entry]), (std::vector<u8>{c.r, c.g, c.b})) << c.entry;
    EXPECT_EQ(bytes(_V_DAC_Color_64_Table.rgb[c.entry]), bytes(g.dac[c.entry]));
  }
  // Only the first 64 of the 256 entries get a colour; the rest must be black and not left over
  // memory.
  for (u32 i = 64; i < 256; ++i) ASSERT_EQ(bytes(g.dac[i]), (std::vector<u8>{0, 0, 0})) << i;
  EXPECT_EQ(p->v_eqp_byte & 0x30, 0x00) << "the video bits of an adapter with its own BIOS";
}

TEST_F(VgaTest, TheOtherAdaptersDefaults) {
  struct {
    u32 kind;
    std::vector<u8> crtc;
    u8 mode_3b8_or_3d8, select;
  } cases[] = {
      {VDSP_KIND_MDA,
       {0x61, 0x50, 0x52, 0x0f, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0d, 0x0b, 0x0c, 0, 0, 0, 0, 0, 0},
       0x29, 0},
      {VDSP_KIND_CGA,
       {0x71, 0x50, 0x5a, 0x0a, 0x1f, 0x06, 0x19, 0x1c, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0, 0, 0},
       0x29, 0x30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    attach(c.kind);
    const vmono& m = *mono();
    EXPECT_EQ(bytes(m.crtc), c.crtc);
    if (c.kind == VDSP_KIND_CGA) {
      EXPECT_EQ(m.cga_mode, c.mode_3b8_or_3d8);
      // The record has no separate field for this: on a colour adapter mda_mode holds the colour
      // select value, on a monochrome one the mode register.
      EXPECT_EQ(m.mda_mode, c.select) << "colour select";
    } else {
      EXPECT_EQ(m.mda_mode, c.mode_3b8_or_3d8);
      EXPECT_EQ(m.herc_config, 0);
    }
    _V_call_vpi_exits(p);
    _V_closeVirtDisp(0);
    // Lets the next kind attach; the session would refuse it while either pointer still named a
    // display.
    p->mono_vptr = p->cga_vptr = nullptr;
  }
}

// Miscellaneous output bit 0 picks the CRTC pair and its status port.
TEST_F(VgaTest, TheMiscellaneousOutputPicksTheCrtcPair) {
  attach(VDSP_KIND_VGA);
  // 0x66 is the default with bit 0 cleared, which moves the CRTC pair to 0x3b4 and the status port
  // to 0x3ba. Writes to the colour pair are then ignored and its data port reads 0.
  out(0x3c2, 0x66);
  EXPECT_EQ(in(0x3cc), 0x66u);
  out(0x3d4, 0x0e);
  EXPECT_EQ(vga()->crtc_index, 0x18) << "the colour pair is off";
  out(0x3b4, 0x0e);
  out(0x3b5, 0x21);
  EXPECT_EQ(in(0x3b4), 0x0eu);
  EXPECT_EQ(vga()->crtc[14], 0x21);
  EXPECT_EQ(in(0x3d5), 0u);
  u32 a = in(0x3ba), b = in(0x3ba);
  EXPECT_EQ(a ^ b, 0x09u) << "input status 1 on the mono pair";
  out(0x3b4, 0x17);
  out(0x3b5, 0x23);
  // 0x23 was written without bit 7. The bit from the default 0xa3 is kept, so 0xa3 comes out
  // again.
  EXPECT_EQ(vga()->crtc[0x17], 0xa3) << "mode control keeps bit 7";
  out(0x3b4, 0x19);
  out(0x3b5, 0x55);
  // The index port takes 0x19 although the registers end at 0x18; only the data port refuses,
  // dropping the write and reading 0.
  EXPECT_EQ(in(0x3b4), 0x19u) << "any index";
  EXPECT_EQ(in(0x3b5), 0u) << "past R24";
  out(0x3ba, 0x04);
  EXPECT_EQ(in(0x3ca), 0x04u) << "feature control";
  out(0x3c2, 0x67);
  out(0x3d4, 0x0f, 2);
  EXPECT_EQ(vga()->crtc_index, 0x0f);
  out(0x3d4, 0x420f, 2);
  EXPECT_EQ(vga()->crtc[15], 0x42) << "a word is index and register";
}

TEST_F(VgaTest, TheDacTakesRedGreenBlueAndAdvances) {
  attach(VDSP_KIND_VGA);
  out(0x3c8, 5);
  // Port 0x3c7 reads back a state, not an index: 3 after a write index was set, 0 after a read
  // index.
  EXPECT_EQ(in(0x3c7), 3u) << "the state after a write index";
  outs({{0x3c9, 0x11}, {0x3c9, 0x22}, {0x3c9, 0x33}});
  EXPECT_EQ(bytes(vga()->dac[5]), (std::vector<u8>{0x11, 0x22, 0x33}));
  // The index moves on only with the third component, so a program can load entry after entry
  // without setting it again.
  EXPECT_EQ(in(0x3c8), 6u);
  out(0x3c7, 5);
  EXPECT_EQ(in(0x3c7), 0u);
  EXPECT_EQ(in(0x3c9), 0x11u);
  EXPECT_EQ(in(0x3c9), 0x22u);
  EXPECT_EQ(in(0x3c9), 0x33u);
  EXPECT_EQ(vga()->dac_read_index, 6);
  // The read went on to entry 6 by itself, starting with red, and finds the default colour there
  // because only entry 5 was changed.
  EXPECT_EQ(in(0x3c9), u32(_V_DAC_Color_64_Table.rgb[6][0]));
}

// The index is the low five bits (bit 5 kept for reads of 0x3c0); data for an
// index of 20 or more is ignored; a status read puts the flip-flop back.
TEST_F(VgaTest, TheAttributeControllerFlipFlop) {
  attach(VDSP_KIND_VGA);
  struct {
    const char* what;
    u8 index, data;
    int reg;  // -1: nothing stored
  } cases[] = {
      {"palette register 1", 0x01, 0x3a, 1},
      {"bit 5 set: the mode register", 0x30, 0x0c, 0x10},
      {"bit 5 set: colour select", 0x33, 0x05, 0x13},
      {"index 20", 0x34, 0x77, -1},
      {"index 31 with bit 5", 0x3f, 0x77, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading the status port makes the next write to 0x3c0 an index. Each row starts with it, so
    // it does not depend on where the row before stopped.
    in(0x3da);
    u8 before[20];
    // A copy of all 20 registers, because data for an index out of range must not land in any of
    // them.
    std::memcpy(before, vga()->attr, sizeof before);
    out(0x3c0, c.index);
    EXPECT_EQ(in(0x3c0), c.index & 0x3fu);
    out(0x3c0, c.data);
    if (c.reg >= 0) {
      EXPECT_EQ(vga()->attr[c.reg], c.data);
      // The data write turned the flip-flop back, so the index has to be given again before 0x3c1
      // can show the register.
      out(0x3c0, c.index);
      EXPECT_EQ(in(0x3c1), c.data);
      out(0x3c0, 0);  // back to index state
    } else {
      EXPECT_EQ(bytes(vga()->attr), bytes(before));
    }
  }
  out(0x3c0, 0x02);
  // Comes between an index and its data. Without the reset, 0x03 would be stored as data in
  // register 2 and 0x2b taken as an index.
  in(0x3da);
  out(0x3c0, 0x03);
  out(0x3c0, 0x2b);
  EXPECT_EQ(vga()->attr[3], 0x2b) << "the status read reset the flip-flop";
  EXPECT_EQ(vga()->attr[2], 0x02);
}

TEST_F(VgaTest, TheSequencerAndGraphicsController) {
  attach(VDSP_KIND_VGA);
  // Three index and data pairs, of which only register 2 may change: a write to register 0 is
  // dropped, and index 5 has no register.
  outs({{0x3c4, 0}, {0x3c5, 0x99}, {0x3c4, 2}, {0x3c5, 0x0f}, {0x3c4, 5}, {0x3c5, 0x44}});
  EXPECT_EQ(bytes(vga()->seq), (std::vector<u8>{0x00, 0x0f, 0x00, 0x02})) << "registers 0 and 5 not stored";
  out(0x3c4, 0);
  EXPECT_EQ(in(0x3c5), 0u) << "register 0 from its own byte";
  out(0x3c4, 5);
  EXPECT_EQ(in(0x3c5), 0u);
  outs({{0x3ce, 9}, {0x3cf, 0x12}});
  EXPECT_EQ(in(0x3cf), 0u) << "past register 8";
  // Bit 0 of register 6 selects graphics and bits 2 and 3 the memory map. 0x09 is binary 1001,
  // graphics with map 2, and does not count as graphics here; 0x05 and 0x01, maps 1 and 0, do. The
  // session is suspended only when it goes to graphics on a tracked display and the reader did not
  // ask to keep it running.
  struct {
    const char* what;
    u32 session_flags;
    u8 gc6;
    bool graphics, suspended;
  } cases[] = {
      {"text on a tracked display", VM86F_DSP_TRACKED, 0x0e, false, false},
      {"graphics, map 1, tracked", VM86F_DSP_TRACKED, 0x05, true, true},
      {"graphics, map 0, tracked", VM86F_DSP_TRACKED, 0x01, true, true},
      {"graphics at 0xb0000 (map 2)", VM86F_DSP_TRACKED, 0x09, false, false},
      {"graphics with the reader's keep running", VM86F_DSP_TRACKED | VM86F_KEEP_RUNNING, 0x05, true, false},
      {"graphics untracked", 0, 0x05, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p->vm86_flags = c.session_flags;
    // A suspension from the row before would otherwise pass for one caused by this write.
    p->v_irbits &= ~VI_SUSPENDED;
    u8 previous = vga()->gc[6];
    outs({{0x3ce, 6}, {0x3cf, c.gc6}});
    EXPECT_EQ(in(0x3cf), c.gc6);
    EXPECT_EQ(vga()->gc6_previous, previous);
    EXPECT_EQ(bool(vga()->vmono_flags & VMONO_GRAPHICS), c.graphics);
    EXPECT_EQ(bool(p->v_irbits & VI_SUSPENDED), c.suspended);
  }
  // Leaves the session neither tracked nor suspended for the base class's teardown.
  p->vm86_flags = 0;
  p->v_irbits &= ~VI_SUSPENDED;
}

// Every write counts as all of video memory written; the reader gets the
// whole record and clears the page and cursor bits.
TEST_F(VgaTest, AReadGivesTheWholeRecord) {
  attach(VDSP_KIND_VGA);
  out(0x3c8, 5);
  // Even a palette index sets the sixteen page bits, since the adapter does not follow single
  // pages. The cursor bit 0x10000 joins only with CRTC register 14.
  EXPECT_EQ(vga()->vmono_flags, 0xffffu);
  out(0x3d4, 0x0e);
  out(0x3d5, 0x07);
  EXPECT_EQ(vga()->vmono_flags, 0x1ffffu) << "R14 marks the cursor";
  p->v_codepage = 437;
  u32 length = sizeof g_read;
  ASSERT_EQ(_V_readVirtDisp(0, reinterpret_cast<char*>(g_read), &length), 0);
  EXPECT_EQ(length, 900u);
  vvga got;
  // Copied into a real record, because the byte buffer has no alignment fit for reading it through
  // a cast pointer.
  std::memcpy(&got, g_read, sizeof got);
  EXPECT_EQ(got.vmono_flags, 0x1ffffu);
  EXPECT_EQ(got.codepage, 437);
  EXPECT_EQ(got.crtc[14], 0x07);
  EXPECT_EQ(got.dac_write_index, 5);
  EXPECT_EQ(vga()->vmono_flags, 0u);
  // Splits the position between the cursor registers: 0x0123 gives 0x01 in register 14 and 0x23 in
  // register 15.
  EXPECT_EQ(p->v_cursor_fn(p, 0x0123), 0u);
  EXPECT_EQ(vga()->crtc[14], 0x01);
  EXPECT_EQ(vga()->crtc[15], 0x23);
}

}  // namespace
