// Packet buffers: the text-size limit, pending sets and their installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fs_fixture.h"
#include "request/qpx_conn.h"

namespace {

class PackBuffers : public FsFixture {
 protected:
  void TearDown() override {
    // The environment belongs to the process, so a limit left set would reach later tests.
    unsetenv("QPX_MAX_PACK_TEXT");
    FsFixture::TearDown();
  }
  // Whether a request with a text of n bytes is taken.
  bool text_taken(size_t n) {
    // Disconnect succeeds for a well-formed packet whatever its text, so the result depends on the
    // size check alone.
    client_request r;
    r.req = REQ_DISCONNECT;
    r.text = std::string(n, 't');
    return client_call(r).hdr.res == RESP_SUCCESS;
  }
};

TEST_F(PackBuffers, TextSizeIsCutToTheLimit) {
  struct limit_case {
    const char *setting;  // nullptr: unset
    uint32_t asked, granted;
  };
  // Without a setting the limit is 65536, which cuts 70000. The setting is read as decimal,
  // hexadecimal or octal: 0x2000 and 020000 are both 8192. Small or unreadable settings give a
  // limit of 1024.
  const limit_case cases[] = {
      {nullptr, 4096, 4096}, {nullptr, 70000, 65536}, {"100", 4096, 1024},
      {"0x2000", 65536, 8192}, {"020000", 65536, 8192}, {"junk", 2048, 1024},
  };
  for (const limit_case &c : cases) {
    if (c.setting != nullptr) setenv("QPX_MAX_PACK_TEXT", c.setting, 1);
    else unsetenv("QPX_MAX_PACK_TEXT");
    qpx_conn conn{};
    EXPECT_EQ(set_pack_text_size(&conn, c.asked), c.granted) << (c.setting ? c.setting : "unset");
    update_pack_buffers(&conn);
    EXPECT_EQ(conn.cur.text_size, c.granted);
    // The output buffer has to hold the header as well as the text.
    EXPECT_EQ(conn.cur.out_room, c.granted + QPX_HDR_SIZE);
    free_pack_buffers(&conn);
  }
}

TEST_F(PackBuffers, PendingSetServesOnlyOnceInstalled) {
  qpx_conn *conn = standin_conn();
  // Only prepares the larger set. Requests go on using the current one until update_pack_buffers
  // installs it.
  ASSERT_EQ(set_pack_text_size(conn, 4096), 4096u);
  EXPECT_FALSE(text_taken(2000));  // still the 1024-byte set
  EXPECT_TRUE(text_taken(1024));

  // The last reply survives the move into the new buffers.
  qpx_packet *before = conn->cur.reply;
  ASSERT_EQ(before, reinterpret_cast<qpx_packet *>(conn->cur.out));
  update_pack_buffers(conn);
  EXPECT_EQ(conn->pending, 0u);
  // The reply pointer must move along with its contents; left alone it would still point into the
  // old buffers.
  EXPECT_EQ(conn->cur.reply, reinterpret_cast<qpx_packet *>(conn->cur.out));
  EXPECT_EQ(conn->cur.reply->req, REQ_DISCONNECT);
  EXPECT_EQ(conn->cur.reply->select, QPX_SEL_BRIDGE);
  EXPECT_TRUE(text_taken(2000));
  EXPECT_TRUE(text_taken(4096));
  EXPECT_FALSE(text_taken(4097));
}

TEST_F(PackBuffers, SmallerSizeKeepsTheAllocation) {
  qpx_conn *conn = standin_conn();
  uint8_t *base = conn->cur.base;
  ASSERT_EQ(set_pack_text_size(conn, 512), 512u);
  // A smaller text fits the memory already held, so no second set is allocated and the base
  // address stays the same.
  EXPECT_EQ(conn->next.base, nullptr);
  update_pack_buffers(conn);
  EXPECT_EQ(conn->cur.base, base);
  EXPECT_EQ(conn->cur.text_size, 512u);
  EXPECT_TRUE(text_taken(512));
  EXPECT_FALSE(text_taken(513));
}

TEST_F(PackBuffers, ImpossibleSizeChangesNothing) {
  // Lifts the limit so that the size is not cut to 65536 first. The grant of 0 then reports
  // failure, with nothing pending and the current set still in use.
  setenv("QPX_MAX_PACK_TEXT", "0xFFFFFFFF", 1);
  qpx_conn *conn = standin_conn();
  EXPECT_EQ(set_pack_text_size(conn, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(conn->pending, 0u);
  update_pack_buffers(conn);
  EXPECT_EQ(conn->cur.text_size, QPX_TEXT_SIZE_DEFAULT);
  EXPECT_TRUE(text_taken(1024));
}

}  // namespace
