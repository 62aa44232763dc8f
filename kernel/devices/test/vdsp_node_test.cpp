// The display node: its table, the attach of an adapter, the screen record's
// reader and the display programs' requests; the adapters' registers.
#include <vector>

#include "node_fixture.h"
#include "core/callouts.h"
#include "devices/cmos.h"
#include "devices/display_adapters.h"
#include "devices/vdsp_node.h"
#include "devices/vdsp_tracking.h"
#include "memory/modbit.h"

namespace {

// Drives the display node through open, attach, ioctl, read and poll, and the adapters behind it
// through guest register accesses. An open entry takes one attach, which creates the adapter's
// record; register writes and tracked page writes then set dirty bits in that record, and a read
// copies it out and clears the adapter's bits. Page tracking only works in a process marked as the
// machine, so the tests switch that mark on and off. The request, the host driver's answer and the
// debug switch are globals that outlive a test.
dinit_req g_req;
vmono g_record;
// Larger than the record, so that a read's returned length shows the record's size and not the
// buffer's.
u8 g_big[100];
vdsp_block g_block;

// A registry driver: records its codes and answers what the test asks.
std::vector<int> g_host_codes;
// Not reset by the fixture: a test that changes it has to put 1 back.
int g_host_answer = 1;
// Keeps only the code of each call, as the tests compare which requests reached the host and not
// their arguments.
int host_driver(unsigned long, int code, unsigned long, unsigned long, unsigned long) {
  g_host_codes.push_back(code);
  return g_host_answer;
}
constexpr u32 kDriverHandle = 0x70700001;

class VdspTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    g_req = dinit_req{0, VDSP_KIND_MDA, 0, 0, 0, 0, 0};
  }
  // Also checks the value word on each call: it must be 1 after success and still 0 after an
  // error, so the tests need to compare only the error code.
  int ioctl(u32 minor, unsigned command, unsigned long argument = 0) {
    s32 value = 0;
    int err = _V_ioctlVirtDisp(command, argument, minor, &value);
    EXPECT_EQ(value, err ? 0 : 1) << "command " << std::hex << command;
    return err;
  }
  // Changes only the flags word and sends the rest of g_req as it stands, so a marker or block set
  // earlier goes along.
  int attach(u32 minor, u32 word) {
    g_req.d_flags = word;
    return ioctl(minor, DINIT, arg(&g_req));
  }
  // A failed assertion leaves only this helper, not the test that called it, so later failures in
  // the same test may just follow from the first.
  void open_and_attach(u32 minor, u32 word) {
    ASSERT_EQ(_V_openVirtDisp(minor), 0);
    ASSERT_EQ(attach(minor, word), 0);
  }
  // The length goes in as the buffer's size and comes back as the number of bytes given.
  u32 read_record(u32 minor, void* buffer, u32 size) {
    u32 length = size;
    EXPECT_EQ(_V_readVirtDisp(minor, static_cast<char*>(buffer), &length), 0);
    return length;
  }
  // The adapter's own record, not a copy, so tests can set its fields directly. It needs an
  // attached entry, and the cast fits the MDA, CGA and Hercules kinds used here.
  vmono* live(u32 minor) { return static_cast<vmono*>(_V_vdsp_devarray_p[minor].vpi->v_vdev); }
  int callouts_of(callout_fn fn) const {
    int n = 0;
    for (int i = 0; i < p->callout_count; ++i) n += p->callout_tab[i].c_func == fn;
    return n;
  }
  // The test's process as the session's virtual machine process, or not.
  static void as_machine(bool machine) {
    if (machine) nxe_mark_vm86();
    else nxe_clear_vm86();
  }
  // The tracking the machine's exit would end.
  void TearDown() override {
    auto* low = reinterpret_cast<modbit_rec*>(uintptr_t(p->v_lowmod));
    auto* win = reinterpret_cast<modbit_rec*>(uintptr_t(p->v_winmod));
    _V_modbit_cancel_in(p, low, VXL_LOWDSP_BASE, VXL_DSP_BYTES);
    _V_modbit_cancel_in(p, win, p->v_dspbase, VXL_DSP_BYTES);
    as_machine(false);
    NodeTest::TearDown();
  }
};

// An entry is held by two things, the open and the attached adapter. Closing ends only the first,
// so after an attach the entry becomes free only when the adapter's exit has run as well.
TEST_F(VdspTest, OpensByMinorOncePerEntry) {
  // Minors run from 0 to one less than the number of sessions, so the count itself is the first
  // one refused.
  EXPECT_EQ(_V_openVirtDisp(u32(_V_max_num_sessions)), ENOENT);
  EXPECT_EQ(_V_openVirtDisp(0), 0);
  EXPECT_EQ(_V_openVirtDisp(0), EACCES) << "open";
  EXPECT_EQ(_V_openVirtDisp(1), 0) << "another slot's entry";
  EXPECT_EQ(_V_closeVirtDisp(0), 0);
  EXPECT_EQ(_V_openVirtDisp(0), 0) << "free again after the close";
  ASSERT_EQ(attach(0, VDSP_KIND_MDA), 0);
  EXPECT_EQ(_V_closeVirtDisp(0), 0);
  EXPECT_EQ(_V_openVirtDisp(0), EACCES) << "attached until the adapter shuts down";
  _V_call_vpi_exits(p);
  EXPECT_EQ(_V_openVirtDisp(0), 0) << "the adapter's exit frees the entry";
}

TEST_F(VdspTest, TheAttachChecksItsRequest) {
  // Each row spoils one thing in an otherwise valid request. The handle 7 goes only with a nonzero
  // marker and belongs to no registered driver.
  struct {
    const char* what;
    u32 slot, word, magic;
    bool outsider;
    int error;
  } cases[] = {
      {"no session in the slot", 5, VDSP_KIND_MDA, 0, false, ESRCH},
      {"a caller from outside the session", 0, VDSP_KIND_MDA, 0, true, EPERM},
      {"no adapter kind", 0, VDSP_TRACK, 0, false, EINVAL},
      {"a marker that is no host side", 0, VDSP_KIND_MDA, 0x1234, false, EINVAL},
      {"a host side no driver has", 0, VDSP_KIND_MDA, PPI_MAGIC, false, EINVAL},
  };
  ASSERT_EQ(_V_openVirtDisp(0), 0);
  for (const auto& c : cases) {
    if (c.outsider) become_outsider();
    g_req = dinit_req{c.slot, c.word, 0, 0, c.magic, c.magic ? 7u : 0u, 0};
    EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), c.error) << c.what;
    EXPECT_FALSE(_V_vdsp_devarray_p[0].flags & DEV_ATTACHED) << c.what;
    // Undoes become_outsider, so that the next row is judged as a caller from inside the session
    // again.
    fake::set_process(100, 1000);
    _V_bind_session(p);
  }
  EXPECT_EQ(ioctl(0, DINIT, 0xfff00000u), EFAULT);
  // The entry's state is checked for its own minor: entry 0 is open here, entry 1 is not.
  EXPECT_EQ(ioctl(1, DINIT, arg(&g_req)), EBADF) << "the entry is not open";
}

TEST_F(VdspTest, ASecondAttachIsRefused) {
  open_and_attach(0, VDSP_KIND_MDA);
  // The number of registered ranges is taken after the first attach. Both refused attaches must
  // leave it alone, or the session would dispatch a port twice.
  u32 ranges = p->devsw_count;
  EXPECT_EQ(attach(0, VDSP_KIND_MDA), EBUSY) << "the same entry";
  ASSERT_EQ(_V_openVirtDisp(1), 0);
  EXPECT_EQ(attach(1, VDSP_KIND_CGA), EBUSY) << "a second display of the session";
  EXPECT_EQ(p->devsw_count, ranges) << "nothing registered twice";
}

TEST_F(VdspTest, TheAttachClearsTheScreenAndSetsTheEquipment) {
  struct {
    u32 word;
    u32 text;
    u8 video_bits;
  } cases[] = {{VDSP_KIND_MDA, 0xb0000, 0x30}, {VDSP_KIND_CGA, 0xb8000, 0x20}};
  for (const auto& c : cases) {
    // Fills the first and the last cell with something visible, so that the blank 0x0720 found
    // after the attach must come from the clearing. The last of 2000 words starts at byte 3998.
    guest<u16>(c.text) = 0x1f41;
    guest<u16>(c.text + 3998) = 0x1f41;
    open_and_attach(0, c.word);
    EXPECT_EQ(guest<u16>(c.text), 0x0720);
    EXPECT_EQ(guest<u16>(c.text + 3998), 0x0720) << "2000 words";
    // The same two video bits must appear in CMOS byte 0x14 and in the session's own copy: 0x30
    // for monochrome, 0x20 for 80-column colour.
    u8 equip = 0;
    ASSERT_EQ(_V_rdwr_vcmos(p, 0, 0x14, &equip, 1), 1);
    EXPECT_EQ(equip & 0x30, c.video_bits);
    EXPECT_EQ(p->v_eqp_byte & 0x30, c.video_bits);
    _V_call_vpi_exits(p);
    _V_closeVirtDisp(0);
    // A session has one display, and an attach is refused while it still points to one, so the
    // loop clears both pointers before the next kind.
    p->mono_vptr = p->cga_vptr = nullptr;  // the session's next display
  }
}

// The attach word can switch on tracking and related session flags, and the later requests set and
// clear them one by one. Each check masks the flag it is about, so other bits do not disturb it.
TEST_F(VdspTest, TrackingModesSetTheSessionFlags) {
  open_and_attach(0, VDSP_KIND_CGA | 0x30000);
  EXPECT_EQ(p->vm86_flags & 0x29, 0x29u) << "tracked, the X display program, the machine does not wait";
  EXPECT_EQ(ioctl(0, VIOC_TRACK_OFF), 0);
  EXPECT_EQ(p->vm86_flags & VM86F_DSP_TRACKED, 0u);
  EXPECT_EQ(ioctl(0, VIOC_TRACK_ON), 0);
  EXPECT_EQ(p->vm86_flags & VM86F_DSP_TRACKED, VM86F_DSP_TRACKED);
  EXPECT_EQ(ioctl(0, VIOC_KEEP_RUNNING), 0);
  EXPECT_EQ(p->vm86_flags & VM86F_KEEP_RUNNING, VM86F_KEEP_RUNNING);
  EXPECT_EQ(ioctl(0, VIOC_ALLOW_SUSPEND), 0);
  EXPECT_EQ(p->vm86_flags & VM86F_KEEP_RUNNING, 0u);
}

TEST_F(VdspTest, RequestsNeedAnAttachedEntry) {
  ASSERT_EQ(_V_openVirtDisp(0), 0);
  const unsigned commands[] = {VIOC_WAIT_DIRTY, VIOC_RELEASE_WAIT, SCRN_SW_DONE,     VIOC_TRACK_OFF,
                               VIOC_TRACK_ON,   VIOC_VT_ACQUIRE,   VIOC_VT_RELEASE,  VIOC_SET_PPI,
                               VIOC_KEEP_RUNNING, VIOC_ALLOW_SUSPEND, 0x4d99};
  // Even the unknown 0x4d99 gives EBADF here and EINVAL after the attach: the entry's state is
  // checked before the command is looked at.
  for (unsigned c : commands) EXPECT_EQ(ioctl(0, c), EBADF) << std::hex << c;
  ASSERT_EQ(attach(0, VDSP_KIND_MDA), 0);
  EXPECT_EQ(ioctl(0, 0x4d99), EINVAL);
  EXPECT_EQ(ioctl(0, SCRN_SW_DONE), ENXIO) << "no screen switch pending";
  EXPECT_EQ(ioctl(0, VIOC_VT_ACQUIRE), ENXIO) << "no host side";
  // The request still has neither a display block nor a host marker from the fixture's defaults,
  // so there is nothing to install.
  EXPECT_EQ(ioctl(0, VIOC_SET_PPI, arg(&g_req)), EINVAL) << "no block, no host side";
  u32 length = 52;
  EXPECT_EQ(_V_readVirtDisp(1, reinterpret_cast<char*>(&g_record), &length), EBADF) << "not open";
}

TEST_F(VdspTest, AReadGivesTheRecordAndClearsTheAdaptersBits) {
  open_and_attach(0, VDSP_KIND_CGA);
  p->v_codepage = 850;
  // Sets the sixteen page bits and the cursor bit 0x10000. The colour adapter has four pages, so
  // the read clears 0x1000f and 0xfff0 stays.
  live(0)->vmono_flags = 0x1ffff;
  // This session flag appears as an extra bit in the copy the reader gets, and the live record
  // checked below does not keep it.
  p->vm86_flags |= VM86F_VM_WAITS_DSP;
  EXPECT_EQ(read_record(0, g_big, sizeof g_big), sizeof(vmono)) << "the record, not the buffer";
  const vmono& got = *reinterpret_cast<vmono*>(g_big);
  EXPECT_EQ(got.vmono_flags, 0x1ffffu | VM86WAIT);
  EXPECT_EQ(got.codepage, 850);
  EXPECT_EQ(got.minor, 0u);
  EXPECT_EQ(got.cga_mode, 0x29);
  EXPECT_EQ(live(0)->vmono_flags, 0xfff0u) << "the colour adapter's pages 0-3 and the cursor";
  // A short buffer gets a cut record and no error.
  EXPECT_EQ(read_record(0, &g_record, 4), 4u) << "at most the buffer";
}

TEST_F(VdspTest, TheMonochromeAdaptersRegisters) {
  open_and_attach(0, VDSP_KIND_MDA);
  out(0x3b4, 0x0e);
  out(0x3b5, 0x12);
  // Index 0x20 is beyond the adapter's 18 CRTC registers, so the earlier index 0x0e stays and the
  // data port still shows 0x12.
  out(0x3b4, 0x20);
  EXPECT_EQ(in(0x3b4), 0x0eu) << "an index above 17 is not taken";
  EXPECT_EQ(in(0x3b5), 0x12u);
  // The low byte 0x0f becomes the index and the high byte 0x34 goes to that register, as with two
  // byte writes.
  out(0x3b4, 0x340f, 2);
  EXPECT_EQ(live(0)->crtc[15], 0x34) << "a word is index and register";
  // Comparing two reads by XOR shows which status bits change between them, whatever phase the
  // first read found.
  u32 a = in(0x3ba), b = in(0x3ba);
  EXPECT_EQ(a ^ b, 0x01u) << "a plain adapter toggles bit 0 only";
  out(0x3bf, 0x3);
  EXPECT_EQ(live(0)->herc_config, 0) << "a plain adapter has no configuration port";
  EXPECT_EQ(live(0)->vmono_flags & VMONO_CURSOR_DIRTY, VMONO_CURSOR_DIRTY);
}

TEST_F(VdspTest, TheGraphicsExtensionTogglesRetraceAndConfigures) {
  open_and_attach(0, VDSP_KIND_HERC);
  u32 a = in(0x3ba), b = in(0x3ba);
  EXPECT_EQ(a ^ b, 0x81u);
  // Without the configuration write the value 0xc2 reads back as 0. Once 3 has gone to port 0x3bf,
  // the same write is kept whole.
  out(0x3b8, 0xc2);
  EXPECT_EQ(in(0x3b8), 0x00u) << "graphics bits need the configuration";
  out(0x3bf, 0x3);
  out(0x3b8, 0xc2);
  EXPECT_EQ(in(0x3b8), 0xc2u);
}

TEST_F(VdspTest, TheColourAdapterTogglesItsStatus) {
  open_and_attach(0, VDSP_KIND_CGA);
  u32 a = in(0x3da), b = in(0x3da);
  EXPECT_EQ(a ^ b, 0x09u);
  out(0x3d4, 0x0f);
  out(0x3d5, 0x50);
  EXPECT_EQ(live(0)->crtc[15], 0x50);
}

// A wait returns at once when something changed since the last read and otherwise sleeps until a
// write. The three waits cover a change that is already there, one made during the sleep, and none
// at all.
TEST_F(VdspTest, WaitDirtyReturnsAtOnceWhenChangedElseAfterTheNextWrite) {
  open_and_attach(0, VDSP_KIND_MDA);
  out(0x3b4, 0x0e);
  EXPECT_EQ(ioctl(0, VIOC_WAIT_DIRTY), 0) << "the cursor moved since the last read";
  read_record(0, &g_record, sizeof g_record);
  int writes = 0;
  // The hook runs when the node goes to sleep and plays the guest: its register write must end the
  // wait. A count of 1 shows that the reader slept once.
  fake::on_sleep([&] {
    ++writes;
    out(0x3b4, 0x0f);
  });
  EXPECT_EQ(ioctl(0, VIOC_WAIT_DIRTY), 0);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(p->vm86_flags & VM86F_READER_WAITS, 0u) << "the write woke the reader";
  // Removing the hook leaves nobody to write, so the last wait ends as if by a signal. The read
  // after it is needed too, since the hook's write left the record changed.
  fake::on_sleep(nullptr);
  read_record(0, &g_record, sizeof g_record);
  EXPECT_EQ(ioctl(0, VIOC_WAIT_DIRTY), EINTR) << "a signal ends the wait";
}

TEST_F(VdspTest, AChangeMakesTheNodeReadable) {
  ASSERT_EQ(_V_openVirtDisp(0), 0);
  file f{};
  inode node{};
  // Poll gets no minor argument; it finds the entry through the device number in the file's inode.
  node.i_rdev = MKDEV(254, 0);
  f.f_inode = &node;
  ASSERT_EQ(attach(0, VDSP_KIND_MDA), 0);
  // The attach alone does not make the node readable, so the POLLIN below comes from the register
  // write.
  EXPECT_EQ(vdsp_fops.poll(&f, nullptr), 0u);
  out(0x3b4, 0x0e);
  EXPECT_EQ(vdsp_fops.poll(&f, nullptr) & POLLIN, unsigned(POLLIN));
  read_record(0, &g_record, sizeof g_record);
  EXPECT_EQ(vdsp_fops.poll(&f, nullptr), 0u) << "the read takes the data";
}

// The console switch resumes the entry's own session whatever the driver's
// data word holds, and keeps the acquired state in the entry.
TEST_F(VdspTest, VtAcquireResumesTheNodesOwnSession) {
  fake::set_ppi_driver(kDriverHandle, host_driver);
  ASSERT_EQ(_V_openVirtDisp(0), 0);
  // The data word looks like an address that could not be followed; the switch must not use it to
  // find the session.
  g_req = dinit_req{0, VDSP_KIND_CGA, u32(arg(&g_block)), 0, PPI_MAGIC, kDriverHandle, 0xfff00010u};
  ASSERT_EQ(ioctl(0, DINIT, arg(&g_req)), 0);
  const vdsp_entry& e = _V_vdsp_devarray_p[0];
  // The rows run in order and share the entry's state: acquire, release what was acquired, then an
  // acquire the host answers with 5. That answer comes back as the error and the entry stays
  // unacquired, yet the session is resumed all the same.
  struct {
    unsigned command;
    int answer, error;
    bool acquired;
  } cases[] = {
      {VIOC_VT_ACQUIRE, 1, 0, true},
      {VIOC_VT_RELEASE, 0, 0, false},
      {VIOC_VT_ACQUIRE, 5, 5, false},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the comparison shows exactly one call: 0x11 for acquire, 0x10 for
    // release.
    g_host_codes.clear();
    g_host_answer = c.answer;
    // Suspends the session before each request. After a release the bit must still be set, which
    // shows that only the acquire resumes.
    p->v_irbits |= VI_SUSPENDED;
    EXPECT_EQ(ioctl(0, c.command), c.error) << std::hex << c.command;
    EXPECT_EQ(g_host_codes, std::vector<int>{c.command == VIOC_VT_ACQUIRE ? 0x11 : 0x10});
    EXPECT_EQ(!(p->v_irbits & VI_SUSPENDED), c.command == VIOC_VT_ACQUIRE) << "resumed";
    EXPECT_EQ(bool(e.flags & VDSP_VT_ACQUIRED), c.acquired);
  }
  g_host_answer = 1;
}

TEST_F(VdspTest, SetDisplayPpiPrintsItsRequestWhenDebugging) {
  fake::set_ppi_driver(kDriverHandle, host_driver);
  open_and_attach(0, VDSP_KIND_CGA);
  // Three different values, so that the log line shows each field in its own place.
  g_block = vdsp_block{3, 4, 5, {}};
  g_req = dinit_req{0, VDSP_KIND_CGA, u32(arg(&g_block)), 0, PPI_MAGIC, kDriverHandle, 0x77};
  // The loop value is both the debug switch and the expected number of lines: none when off,
  // exactly one of each when on. The host gets code 10 either way.
  for (int debug : {0, 1}) {
    _V_vdsp_debug = debug;
    fake::clear_log();
    g_host_codes.clear();
    EXPECT_EQ(ioctl(0, VIOC_SET_PPI, arg(&g_req)), 0);
    EXPECT_EQ(g_host_codes, std::vector<int>{10});
    EXPECT_EQ(fake::log_count("_V_vdsp_set_display_ppi\n"), debug);
    EXPECT_EQ(fake::log_count("ppistruct:ppi_magic=fefeefef (1) ppi_func=70700001 ppi_data=77\n"), debug);
    EXPECT_EQ(fake::log_count("kdtype=3 disptype=4 montype=5\n"), debug) << fake::log();
  }
  _V_vdsp_debug = 0;
}

// A tracked attach after START_VM: the callouts come with the attach, once.
TEST_F(VdspTest, ATrackedAttachRegistersTheCallouts) {
  open_and_attach(0, VDSP_KIND_CGA | VDSP_TRACK);
  EXPECT_EQ(callouts_of(_V_dirty_sleep), 1);
  EXPECT_EQ(callouts_of(_V_dirty_time), 1);
  // From here the process counts as the machine, the state in which START_VM sets up tracking. The
  // callouts from the attach must be found and not doubled.
  as_machine(true);
  _V_dirty_init(p);
  EXPECT_EQ(p->callout_count, 2) << "START_VM adds none";
}

TEST_F(VdspTest, TrackOnRegistersItsCalloutsOnceAndTrackOffCancelsThem) {
  open_and_attach(0, VDSP_KIND_CGA);
  EXPECT_EQ(p->callout_count, 0) << "an untracked attach";
  // Repeated requests must leave one callout of each kind, otherwise each would add another check
  // per pass; switching off then has to bring the count back to 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ioctl(0, VIOC_TRACK_ON), 0);
  EXPECT_EQ(callouts_of(_V_dirty_sleep), 1);
  EXPECT_EQ(callouts_of(_V_dirty_time), 1);
  EXPECT_EQ(p->callout_count, 2);
  EXPECT_EQ(ioctl(0, VIOC_TRACK_OFF), 0);
  EXPECT_EQ(p->callout_count, 0);
  EXPECT_EQ(p->vm86_flags & VM86F_DSP_TRACKED, 0u);
  EXPECT_EQ(ioctl(0, VIOC_TRACK_ON), 0);
  EXPECT_EQ(p->callout_count, 2) << "on again";
}

// The timed callout asks the machine for a look at the display and comes
// again at the next processing of the timed callouts, while the session runs.
TEST_F(VdspTest, TheTimedCalloutAsksTheMachineForADisplayCheck) {
  open_and_attach(0, VDSP_KIND_CGA | VDSP_TRACK);
  _V_dirty_init(p);
  p->v_event = 1;
  p->v_state = VS_RUNNING;
  for (int pass = 0; pass < 2; ++pass) {
    int posted = fake::posted_events();
    // Cleared before each pass, so that a set bit afterwards comes from this pass. The second pass
    // also shows that the callout registered itself again.
    _V_atomic_andl(&p->v_irbits, ~VI_DSP_CHECK);
    _V_timer_event(p);
    EXPECT_TRUE(p->v_irbits & VI_DSP_CHECK) << pass;
    EXPECT_EQ(fake::posted_events(), posted + 1);
    EXPECT_EQ(callouts_of(_V_dirty_time), 1) << "registered again";
  }
  // The callout looks at the state when it runs: with the machine gone it asks for nothing and
  // does not come back, which leaves no callout behind.
  p->v_state = VS_EXITED;
  _V_atomic_andl(&p->v_irbits, ~VI_DSP_CHECK);
  _V_timer_event(p);
  EXPECT_FALSE(p->v_irbits & VI_DSP_CHECK) << "an ended machine";
  EXPECT_EQ(callouts_of(_V_dirty_time), 0);
}

// A tracked colour screen: what each reason of its dirty routine takes from
// the pages the guest wrote, and whether the waiting reader is woken.
TEST_F(VdspTest, TheDirtyRoutineFoldsWrittenPagesAndWakesTheReader) {
  open_and_attach(0, VDSP_KIND_CGA | VDSP_TRACK);
  as_machine(true);
  _V_dirty_init(p);
  ASSERT_NE(p->v_lowmod, 0u) << "0xA0000 tracked";
  ASSERT_EQ(_V_set_dsp_virtbase(p, 0x400000), 0) << "a window buffer";
  vmono* m = live(0);
  // The page bit is the distance from 0xb8000 in 4 KB pages: 0xba000 is page 2 and gives 0x4. The
  // window buffer at 0x400000 mirrors 0xa0000, so offset 0x18000 + 0x2000 is the same page 2.
  // 0xbc000 would be page 4, beyond the adapter's four, and gives nothing. The clock's check
  // leaves the reader asleep at one pass since the read and wakes it at two.
  struct {
    const char* what;
    int reason;
    u32 passes;
    bool machine;
    u32 written;
    u32 pages;
    bool woken;
  } cases[] = {
      {"a check without wake-up", DIRTY_NOWAKE, 5, true, 0xba000, 0x4, false},
      {"the clock's check one pass after the read", DIRTY_CHECK, 1, true, 0xb9000, 0x2, false},
      {"the clock's check after two passes", DIRTY_CHECK, 2, true, 0xb8000, 0x1, true},
      {"the machine goes to sleep", DIRTY_SLEEP, 0, true, 0xbb000, 0x8, true},
      {"the window buffer's copy", DIRTY_SLEEP, 0, true, 0x400000 + 0x18000 + 0x2000, 0x4, true},
      {"a page past the adapter's four", DIRTY_SLEEP, 0, true, 0xbc000, 0, false},
      {"another process cannot re-arm the machine's pages", DIRTY_SLEEP, 0, false, 0xba000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Marked as the machine first, whatever the row before left, because the checks below have to
    // take and re-arm the pages written earlier.
    as_machine(true);
    _V_chk_dirty(p, 0xa0000, 32);  // nothing written before the row
    _V_chk_dirty(p, 0x400000, 32);
    m->vmono_flags = 0;
    m->passes = c.passes;
    p->vm86_flags |= VM86F_READER_WAITS;
    // Stands for the guest's write to a tracked page. It comes before the mark is changed, so in
    // the last row the page really was written and only the process looking at it is wrong.
    _V_modbit_write_fault(p, c.written, 1);
    as_machine(c.machine);
    _V_vcga_dirty(c.reason, p);
    EXPECT_EQ(m->vmono_flags, c.pages);
    EXPECT_EQ(!(p->vm86_flags & VM86F_READER_WAITS), c.woken);
    // A pass is counted even when it finds no pages or wakes nobody.
    EXPECT_EQ(m->passes, c.passes + 1);
  }
  p->vm86_flags &= ~VM86F_READER_WAITS;
  // The last row left the process without the machine's mark. DIRTY_ALL reports the four pages all
  // the same, since it does not depend on which ones were written.
  _V_vcga_dirty(DIRTY_ALL, p);
  EXPECT_EQ(m->vmono_flags & 0xffff, 0xfu) << "every page of the adapter";
  EXPECT_TRUE(_V_vdsp_devarray_p[0].flags & VDSP_DATA_READY) << "the pollers told";
  _V_vcga_dirty(DIRTY_RESET, p);
  EXPECT_EQ(m->passes, 0u);
  read_record(0, &g_record, sizeof g_record);
  // Set by hand so that the 0 below must come from the read; the reset before it has its own
  // check.
  m->passes = 3;
  read_record(0, &g_record, sizeof g_record);
  EXPECT_EQ(m->passes, 0u) << "passes count from the last read";
  ASSERT_EQ(ioctl(0, VIOC_TRACK_OFF), 0);
  _V_modbit_write_fault(p, 0xb8000, 1);
  _V_vcga_dirty(DIRTY_SLEEP, p);
  EXPECT_EQ(m->vmono_flags & 0xffff, 0u) << "untracked: nothing";
}

// Tracking asked for after the machine started: the first pass in the
// machine's process starts it and counts every page as written.
TEST_F(VdspTest, TrackingStartedLateCountsEveryPageOnce) {
  open_and_attach(0, VDSP_KIND_MDA);
  ASSERT_EQ(ioctl(0, VIOC_TRACK_ON), 0);
  // The request alone cannot start tracking from outside the machine's process; it only notes that
  // it is wanted. The first dirty pass made as the machine sets this record.
  EXPECT_EQ(p->v_lowmod, 0u);
  as_machine(true);
  _V_vmono_dirty(DIRTY_SLEEP, p);
  EXPECT_NE(p->v_lowmod, 0u);
  // Writes made before tracking began were not seen, so the page counts as changed. The second
  // pass, after a read, must find nothing.
  EXPECT_EQ(live(0)->vmono_flags & 0xffff, 0x1u) << "the monochrome adapter's one page";
  read_record(0, &g_record, sizeof g_record);
  _V_vmono_dirty(DIRTY_SLEEP, p);
  EXPECT_EQ(live(0)->vmono_flags & 0xffff, 0u) << "nothing written since";
}

// A register written while the record was clean wakes the reader with the
// pages written so far already in the record.
TEST_F(VdspTest, ARegisterWriteWakesTheReaderWithThePagesWritten) {
  open_and_attach(0, VDSP_KIND_CGA | VDSP_TRACK);
  as_machine(true);
  _V_dirty_init(p);
  _V_modbit_write_fault(p, 0xba000, 1);
  p->vm86_flags |= VM86F_READER_WAITS;
  out(0x3d4, 0x0e);
  // 0x10000 is the cursor bit from index 0x0e and 0x4 is page 2, written at 0xba000. The page has
  // to be in the record before the wake-up, or the reader would fetch a record without it.
  EXPECT_EQ(live(0)->vmono_flags, 0x10004u);
  EXPECT_FALSE(p->vm86_flags & VM86F_READER_WAITS);
}

TEST_F(VdspTest, TheCursorFunctionsSetTheCursorRegisters) {
  struct {
    u32 kind;
    // Only the low 16 bits are used: 0x12345678 puts 0x56 in register 14 and 0x78 in register 15.
    // 0x07d0 is 2000, just past the last cell of an 80 by 25 screen.
    u32 eax;
  } cases[] = {{VDSP_KIND_MDA, 0x12345678}, {VDSP_KIND_HERC, 0x0150}, {VDSP_KIND_CGA, 0x07d0}};
  for (const auto& c : cases) {
    open_and_attach(0, c.kind);
    ASSERT_NE(p->v_cursor_fn, nullptr);
    EXPECT_EQ(p->v_cursor_fn(p, c.eax), 0u) << "no host side";
    EXPECT_EQ(live(0)->crtc[14], u8(c.eax >> 8));
    EXPECT_EQ(live(0)->crtc[15], u8(c.eax));
    EXPECT_TRUE(live(0)->vmono_flags & VMONO_CURSOR_DIRTY);
    _V_call_vpi_exits(p);
    EXPECT_EQ(p->v_cursor_fn, nullptr) << "gone with the adapter";
    _V_closeVirtDisp(0);
    // Cleared by hand so that the next kind can attach, as a session takes only one display.
    p->mono_vptr = p->cga_vptr = nullptr;
  }
}

}  // namespace
