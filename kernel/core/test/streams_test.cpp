// Message streams: buffer sizes, queue limits, reading in pieces.
#include <cstring>

#include "test/module_fixture.h"
#include "core/streams.h"

namespace {

// Drives one message queue through its put and get calls, with a fresh queue for each test.
// data_block builds a message from text, and reader describes the fixture's data and control
// buffers as a user's request. Everything runs in one thread: where a reader has to sleep, the
// on_sleep hook plays the producer.
class StreamTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    q = _V_str_alloc_queue();
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override {
    _V_str_free_queue(q);
    ModuleTest::TearDown();
  }
  mblk* data_block(const char* text) {
    mblk* b = _V_str_allocb(u32(std::strlen(text)));
    std::memcpy(b->wptr, text, std::strlen(text));
    // The write pointer marks the end of the message, so the size is the text length without its
    // terminating zero.
    b->wptr += std::strlen(text);
    return b;
  }
  strmsg reader(s32 maxlen) {
    strmsg m{};
    // The length starts at -1, so a test can tell that getmsg filled it in. The buffer address is
    // passed as 32 bits.
    m.data = {maxlen, -1, u32(reinterpret_cast<uintptr_t>(data))};
    m.ctl = {maxlen, -1, u32(reinterpret_cast<uintptr_t>(ctl))};
    return m;
  }
  str_queue* q = nullptr;
  char data[64] = {};
  char ctl[64] = {};
};

TEST_F(StreamTest, BufferSizesRoundUpToPowersOfTwoUpTo4096) {
  struct {
    u32 asked, got;
  } cases[] = {{0, 32}, {1, 32}, {32, 32}, {33, 64}, {4096, 4096}, {4097, 4097}, {5000, 5000}};
  for (const auto& c : cases) {
    mblk* b = _V_str_allocb(c.asked);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, c.got) << c.asked;
    EXPECT_EQ(_V_str_msgdsize(b), 0u);
    _V_str_freemsg(b);
  }
  // Lets one allocation through and fails the second, as a block needs more than one.
  fake::fail_kmalloc(1, 1);
  EXPECT_EQ(_V_str_allocb(10), nullptr);
  EXPECT_EQ(fake::log_count("_V_str_allocb: Returning NULL!!!\n"), 1);
}

TEST_F(StreamTest, AppendsAboveTheLimitAreDroppedAndFlowControlStopsAt30) {
  for (int i = 0; i < 34; ++i) {
    // Flow control is advice to the sender: it says stop once 30 messages are queued, yet putnext
    // goes on accepting up to 34.
    EXPECT_EQ(_V_str_canputnext(q), i < 30) << i;
    _V_str_putnext(q, data_block("x"));
  }
  EXPECT_EQ(q->count, 34);
  _V_str_putnext(q, data_block("dropped"));
  EXPECT_EQ(q->count, 34);
  EXPECT_EQ(fake::log_count("_V_str_putnext: queue overflow: dropping a message\n"), 1);
}

TEST_F(StreamTest, LargeMessageIsReadInPiecesThenTheReaderWaits) {
  _V_str_putnext(q, data_block("abcdefghijklmnopqrstuvwxy"));
  strmsg m = reader(10);
  // The 25 letters come out as 10, 10 and 5. The unread rest stays queued between calls, and the
  // message leaves the queue with its last piece.
  EXPECT_EQ(_V_str_getmsg(q, &m, 0), 10);
  EXPECT_EQ(m.data.len, 10);
  EXPECT_EQ(m.ctl.len, 0);
  EXPECT_EQ(std::string(data, 10), "abcdefghij");
  EXPECT_EQ(_V_str_getmsg(q, &m, 0), 10);
  EXPECT_EQ(_V_str_getmsg(q, &m, 0), 5);
  EXPECT_EQ(std::string(data, 5), "uvwxy");
  EXPECT_EQ(q->count, 0);
  // Flag 1 asks not to wait, so an empty queue answers -EAGAIN instead of sleeping.
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), -EAGAIN);
  // A producer appends while the reader sleeps.
  fake::on_sleep([&] { _V_str_putnext(q, data_block("late")); });
  EXPECT_EQ(_V_str_getmsg(q, &m, 0), 4);
  EXPECT_EQ(q->waiting, 0u);
  fake::on_sleep(nullptr);
  EXPECT_EQ(_V_str_getmsg(q, &m, 0), -ERESTARTSYS);
}

TEST_F(StreamTest, ControlBlockGoesBeforeOlderDataAndToTheControlBuffer) {
  _V_str_putnext(q, data_block("old"));
  _V_str_putctl(q, MBLK_CTL);
  strmsg m = reader(16);
  // The control block is read first although it was queued second. It carries no data, so the call
  // returns 0 and the older message remains.
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), 0);
  EXPECT_EQ(m.ctl.len, 0);
  EXPECT_EQ(q->count, 1);
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), 3);
  EXPECT_EQ(m.data.len, 3);
}

TEST_F(StreamTest, MalformedBlocksAreDroppedInsteadOfBlockingTheQueue) {
  mblk* bad = data_block("bad");
  bad->type = 7;
  _V_str_putnext(q, bad);
  mblk* wild = data_block("wild");
  // Puts the write pointer 100 bytes past the buffer, so the length it implies cannot be right.
  wild->wptr = wild->base + wild->size + 100;
  _V_str_putnext(q, wild);
  _V_str_putnext(q, data_block("good"));
  strmsg m = reader(16);
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), -EFAULT);
  EXPECT_EQ(fake::log_count("<4>_V_str_getmsg: bad msg type 7\n"), 1);
  // Each malformed block costs the reader one -EFAULT and is then gone, so the third read reaches
  // the good message.
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), -EFAULT);
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), 4);
  EXPECT_EQ(std::string(data, 4), "good");
}

TEST_F(StreamTest, AFaultingUserBufferKeepsTheMessage) {
  _V_str_putnext(q, data_block("kept"));
  strmsg m = reader(16);
  m.data.buf = 0xfff01000u;
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), -EFAULT);
  // Nothing was delivered, so the message stays queued and a second read with a usable buffer gets
  // all 4 bytes.
  EXPECT_EQ(q->count, 1);
  m = reader(16);
  EXPECT_EQ(_V_str_getmsg(q, &m, 1), 4);
}

TEST_F(StreamTest, EmptyingReportsControlBlocksWithoutData) {
  _V_str_putnext(q, data_block("a"));
  _V_str_putctl(q, MBLK_CTL);
  _V_str_putnext(q, data_block("b"));
  _V_str_empty_queue(q);
  EXPECT_EQ(q->count, 0);
  // An empty queue's tail points at the queue itself rather than being null; the next put must
  // then set both head and tail.
  EXPECT_EQ(q->tail, static_cast<void*>(q));
  EXPECT_EQ(fake::log_count("_V_str_empty_queue: bad data ptr\n"), 1);
  _V_str_putnext(q, data_block("after"));
  EXPECT_EQ(q->head, q->tail);
  _V_str_empty_queue(nullptr);
  EXPECT_EQ(fake::log_count("_V_str_empty_queue: zero queue pointer\n"), 1);
}

TEST_F(StreamTest, AdjmsgRefusesToPassTheBufferEnd) {
  mblk* b = data_block("0123456789");
  EXPECT_EQ(_V_str_adjmsg(b, 4), 1);
  EXPECT_EQ(_V_str_msgdsize(b), 6u);
  // Ten bytes were given a 32-byte buffer, so 33 would move past its end and is refused.
  EXPECT_EQ(_V_str_adjmsg(b, b->size + 1), 0);
  _V_str_freemsg(b);
}

}  // namespace
