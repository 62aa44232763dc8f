// The ring queue family, one table of cases over the three element widths.
#include <cstring>

#include "test/module_fixture.h"
#include "core/queues.h"

namespace {

// Runs one set of cases over the byte, word and long ring queues. Family maps an element type to
// the functions and lock name of its queue, so the typed tests can call init, put, get and the
// others without naming a width. The fixture supplies a zeroed queue and a buffer of 16 elements,
// and each test calls init before it uses the queue.
template <typename T>
struct Family;
// Pastes NAME into the function names: byte makes put stand for _V_put_onto_byte_queue. LOCK is
// the name the queue's own lock is expected to carry.
#define QUEUE_FAMILY(T, NAME, LOCK)                                    \
  template <>                                                          \
  struct Family<T> {                                                   \
    static constexpr auto init = _V_init_##NAME##_queue;               \
    static constexpr auto release = _V_free_##NAME##_queue;            \
    static constexpr auto put = _V_put_onto_##NAME##_queue;            \
    static constexpr auto get = _V_get_from_##NAME##_queue;            \
    static constexpr auto peek = _V_peek_##NAME##_queue;               \
    static constexpr auto flush = _V_flush_##NAME##_queue;             \
    static constexpr auto count = _V_##NAME##_queue_count;             \
    static constexpr const char* lock_name = LOCK;                     \
  };
QUEUE_FAMILY(u8, byte, "bq_lock")
QUEUE_FAMILY(u16, word, "qw_lock")
QUEUE_FAMILY(u32, long, "ql_lock")
#undef QUEUE_FAMILY

template <typename T>
class QueueTest : public ModuleTest {
 protected:
  using F = Family<T>;
  void SetUp() override {
    ModuleTest::SetUp();
    std::memset(&q, 0, sizeof q);
    std::memset(buffer, 0, sizeof buffer);
  }
  // Distinct values of the element width, large enough to show truncation.
  static T value(int i) { return T((T(~T(0)) - T(i * 3))); }
  ring_queue<T> q;
  T buffer[16];
};

using Widths = testing::Types<u8, u16, u32>;
// Instantiates each typed test below three times, once per element type.
TYPED_TEST_SUITE(QueueTest, Widths);

TYPED_TEST(QueueTest, HoldsOneElementFewerThanItsBuffer) {
  using F = Family<TypeParam>;
  // The last argument asks for a lock of the queue's own; 0 leaves it without one.
  ASSERT_EQ(F::init(&this->q, this->buffer, 16, 0), 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(F::put(&this->q, this->value(i)), 1) << i;
  // One slot stays unused so that a full queue differs from an empty one: 16 slots hold 15
  // elements and the next put returns 0.
  EXPECT_EQ(F::put(&this->q, this->value(15)), 0);
  EXPECT_EQ(F::count(&this->q), 15u);
  for (int i = 0; i < 15; ++i) {
    TypeParam v = 0;
    ASSERT_EQ(F::get(&this->q, &v), 1);
    EXPECT_EQ(v, this->value(i));
  }
  TypeParam v = 0;
  EXPECT_EQ(F::get(&this->q, &v), 0);
}

TYPED_TEST(QueueTest, WrapsToTheFirstElementAndCountsOverTheWrap) {
  using F = Family<TypeParam>;
  ASSERT_EQ(F::init(&this->q, this->buffer, 16, 0), 1);
  TypeParam v;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(F::put(&this->q, this->value(i)), 1);
  // Ten puts and ten gets leave the queue empty with both positions at index 10, so the next six
  // elements fill 10 to 15 and move the tail back to the start.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(F::get(&this->q, &v), 1);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(F::put(&this->q, this->value(20 + i)), 1);
  EXPECT_EQ(this->q.tail, this->q.start);
  ASSERT_EQ(F::put(&this->q, this->value(30)), 1);
  EXPECT_EQ(this->buffer[0], this->value(30));
  // Six elements before the wrap and one after it make 7, although the tail now lies below the
  // head.
  EXPECT_EQ(F::count(&this->q), 7u);
  ASSERT_EQ(F::peek(&this->q, &v), 1);
  // Value 20 is the oldest element, and the unchanged count afterwards shows that peek did not
  // remove it.
  EXPECT_EQ(v, this->value(20));
  EXPECT_EQ(F::count(&this->q), 7u);
  F::flush(&this->q);
  EXPECT_EQ(F::count(&this->q), 0u);
}

TYPED_TEST(QueueTest, PeekOnEmptyLeavesTheValueAlone) {
  using F = Family<TypeParam>;
  ASSERT_EQ(F::init(&this->q, this->buffer, 8, 0), 1);
  TypeParam v = this->value(1);
  EXPECT_EQ(F::peek(&this->q, &v), 0);
  EXPECT_EQ(v, this->value(1));
  // The end pointer lies one past the last element. The casts measure the distance in bytes: 8
  // elements span 8, 16 or 32 bytes depending on the width.
  EXPECT_EQ(reinterpret_cast<char*>(this->q.end) - reinterpret_cast<char*>(this->q.start),
            long(8 * sizeof(TypeParam)));
}

TYPED_TEST(QueueTest, OwnLockIsNamedForTheWidthAndFreedWithTheQueue) {
  using F = Family<TypeParam>;
  long before = fake::live_blocks();
  ASSERT_EQ(F::init(&this->q, this->buffer, 16, 1), 1);
  ASSERT_NE(this->q.lock, nullptr);
  EXPECT_STREQ(this->q.lock->name, F::lock_name);
  EXPECT_EQ(this->q.lock->level, 224);
  EXPECT_EQ(F::put(&this->q, this->value(0)), 1);
  // The put has returned, so it must have released the queue's lock.
  EXPECT_EQ(this->q.lock->word, 0u);
  F::release(&this->q);
  EXPECT_EQ(this->q.lock, nullptr);
  EXPECT_EQ(this->q.start, nullptr);
  // The block count is back where it was, so the release freed the lock; the buffer belongs to the
  // fixture.
  EXPECT_EQ(fake::live_blocks(), before);
  fake::fail_kmalloc(0, 1);
  // When the lock cannot be allocated, init reports 0.
  EXPECT_EQ(F::init(&this->q, this->buffer, 16, 1), 0);
}

}  // namespace
