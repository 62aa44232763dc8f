// The expanded-memory board: the attach by minor number, its description,
// the page registers through the page mapper and the control port.
#include "memory/test/paging_fixture.h"

#include "devices/ems_board.h"
#include "devices/node_requests.h"

namespace {

// Attaches an expanded-memory board to a session by minor number, then drives its page registers
// and control port through the port dispatcher. The results are read from the board record, found
// through the port table, and from the list of mappings the fake kernel recorded. Setup places 4
// MB of expanded memory at offset 0x200000 of the memory image, and a board attaches only if its
// size agrees with that.
constexpr u32 kEmsOff = 0x200000, kEmsBytes = 0x400000;

dinit_req g_req;
devinfo_buf g_info;

class EmsBoardTest : public PagingTest {
 protected:
  void SetUp() override {
    PagingTest::SetUp();
    ASSERT_EQ(_V_add_default(p), 1);
    p->v_memimg.ems_off = kEmsOff;
    p->v_memimg.ems_size = kEmsBytes;
    p->v_memimg.emsgap_off = kEmsOff + kEmsBytes;
  }
  // Checks the result value along with the error on each call: 1 on success, 0 when an error comes
  // back.
  int ioctl(u32 board, unsigned command, unsigned long argument = 0) {
    s32 value = 0;
    int err = _V_vemsioctl(board, command, argument, &value);
    EXPECT_EQ(value, err ? 0 : 1) << std::hex << command;
    return err;
  }
  // The request is rebuilt each time, so a task_id changed by a test doesn't reach the next attach
  // made here.
  int dinit(u32 board) {
    g_req = dinit_req{0, 0, 0, 0, 0, 0, 0};
    return ioctl(board, DINIT, reinterpret_cast<unsigned long>(&g_req));
  }
  int access(u32 cmd, u32 port, u32* data) {
    devrequest r{cmd, u32(reinterpret_cast<uintptr_t>(data)), port, 2, 1, 0, nullptr, nullptr};
    return _V_port_dispatch(p, &r, nullptr);
  }
  void out(u32 port, u32 value) { ASSERT_EQ(access(DV_OUT, port, &value), VPI_SUCCESS) << std::hex << port; }
  u32 in(u32 port) {
    u32 value = 0;
    EXPECT_EQ(access(DV_IN, port, &value), VPI_SUCCESS) << std::hex << port;
    // Only two bytes are transferred, so the upper half isn't part of the answer.
    return value & 0xffff;
  }
  // Mappings of the window at guest address since mark, and their file offset.
  int maps_at(size_t mark, u32 address, u32* offset = nullptr) {
    int n = 0;
    for (size_t i = mark; i < fake::mappings().size(); ++i) {
      const fake::mapping& m = fake::mappings()[i];
      if (m.unmap || m.protect || m.address != address) continue;
      ++n;
      // With several matches the offset of the latest one remains.
      if (offset) *offset = u32(m.offset);
    }
    return n;
  }
  vems* board(u32 base) {
    devfunc* f = _V_get_dfunc(p, base);
    return f && f->df_vpistr ? static_cast<vems*>(f->df_vpistr->v_vdev) : nullptr;
  }
};

TEST_F(EmsBoardTest, TheMinorChoosesBaseAndSize) {
  ASSERT_EQ(dinit(0x1a), 0);
  vems* e = board(0x248);
  ASSERT_NE(e, nullptr);
  // 4 MB in 16 KB pages makes 256 pages, numbered 0 to 255.
  EXPECT_EQ(e->last_page, 255);
  // Frames are counted in 16 KB pages too: 52 * 0x4000 = 0xd0000.
  EXPECT_EQ(e->frame_page, 52);
  // The four page registers lie 0x4000 apart, and the control port sits just above the first.
  for (u32 port : {0x249u, 0x4248u, 0x8248u, 0xc248u}) EXPECT_EQ(board(port), e) << std::hex << port;
  EXPECT_EQ(board(0x4249), nullptr) << "only the control port is odd";
  EXPECT_EQ(ioctl(0x1a, DEVINFO, reinterpret_cast<unsigned long>(&g_info)), 0);
  EXPECT_STREQ(g_info.name, "EMS");
  EXPECT_STREQ(g_info.resources, "port=0x248-0x249;msize=4M");
  EXPECT_EQ(dinit(0x1a), EBUSY) << "one board per session";
  EXPECT_EQ(ioctl(0x1a, GETPPIFUNC), 0);
  EXPECT_EQ(ioctl(0x1a, 0x4d02), EINVAL);
  char text[32];
  _V_ems_devinfo_string(text, 0x1208, 1, 7);
  EXPECT_STREQ(text, "port=0x208-0x209;msize=8M") << "the low 12 bits";
  // Size code 8 leaves the size out of the text, while 7 above gives 8M.
  _V_ems_devinfo_string(text, 0x2f8, 1, 8);
  EXPECT_STREQ(text, "port=0x2f8-0x2f9");
}

TEST_F(EmsBoardTest, TheAttachsErrorsLeaveNoPorts) {
  EXPECT_EQ(dinit(0x08), EINVAL) << "a 2 MB board over 4 MB of expanded memory";
  EXPECT_EQ(_V_get_dfunc(p, 0x208), nullptr);
  // This goes through ioctl directly because dinit would reset the task_id.
  g_req.task_id = 3;
  EXPECT_EQ(ioctl(0x1a, DINIT, reinterpret_cast<unsigned long>(&g_req)), EBADF);
  EXPECT_EQ(ioctl(0x1a, DINIT, 0xfff00000), EFAULT);
  // With the session unbound, the caller's process decides whether access is granted. Both are
  // restored for the steps below.
  _V_bind_session(nullptr);
  fake::set_process(200, 2000);
  EXPECT_EQ(dinit(0x1a), EPERM) << "a process from outside the session";
  fake::set_process(100, 1000);
  _V_bind_session(p);
  // A switch with room for fewer than four ranges.
  u32 free_entries = 0;
  for (u32 i = 0; i < _V_max_io_ranges; ++i) free_entries += !p->devsw_p[i].df_vpistr;
  std::vector<vpistruct*> fillers;
  // Exactly two entries stay free, so the attach fails after some of its ranges are in. Writing i
  // + 2 on the left avoids unsigned underflow when fewer than two are free.
  for (u32 i = 0; i + 2 < free_entries; ++i)
    ASSERT_NE(_V_attach_range(p, _V_vmnodev, nullptr, 0x1000 + i, 0x1000 + i), nullptr);
  EXPECT_EQ(dinit(0x1a), ENFILE);
  EXPECT_EQ(_V_get_dfunc(p, 0x248), nullptr) << "the ranges registered are taken back";
}

TEST_F(EmsBoardTest, PageRegistersMapBoardPages) {
  ASSERT_EQ(dinit(0x1a), 0);
  size_t mark = fake::mappings().size();
  out(0x8248, 5);
  u32 offset = 0;
  EXPECT_EQ(maps_at(mark, 0xd8000, &offset), 1) << "register 2 of the default frame: segment 0xd800";
  // Page 5 lies 0x14000 into expanded memory, at file offset 0x214000.
  EXPECT_EQ(offset, kEmsOff + 5 * 16384);
  EXPECT_EQ(in(0x8248), 5u);
  out(0x8248, 5);
  EXPECT_EQ(maps_at(mark, 0xd8000), 1) << "the same value twice maps once";
  // 256 is one past the last page of this board.
  u32 value = 256;
  EXPECT_EQ(access(DV_OUT, 0x8248, &value), VPI_SUCCESS) << "a refused page falls to the default";
  EXPECT_EQ(in(0x8248), 5u) << "and leaves the register";
  out(0x249, 0x10);
  EXPECT_EQ(board(0x248)->frame_page, 0x10);
  // The mark is taken after the frame moved, so only the mapping made by the next write counts.
  mark = fake::mappings().size();
  out(0x248, 7);
  EXPECT_EQ(maps_at(mark, 0x40000), 1) << "register 0 at the new frame";
  // Four windows from page 61 would end at 0x104000, beyond 1 MB; from page 60 they end exactly at
  // 0x100000.
  for (u32 frame : {61u, 64u, 0xd000u, 0xffffu}) {
    out(0x249, frame);
    EXPECT_EQ(board(0x248)->frame_page, 0x10) << "a frame past the first megabyte is ignored: " << frame;
  }
  out(0x249, 60);
  EXPECT_EQ(board(0x248)->frame_page, 60) << "the last frame whose four windows fit";
  // Reading the control port gives the number of pages, not the frame written to it.
  EXPECT_EQ(in(0x249), 256u);
}

TEST_F(EmsBoardTest, TheControlPortGivesTheBoardsPages) {
  // The memory shrinks before the attach so that it agrees with the 1 MB board of minor 0, whose
  // 64 pages the control port then reports.
  p->v_memimg.ems_size = 0x100000;
  ASSERT_EQ(dinit(0x00), 0);
  EXPECT_EQ(in(0x209), 64u);
}

}  // namespace
