// Ring queues of bytes, words and longs over caller-supplied buffers.
#pragma once

#include <hk/types.h>

#include "locks.h"

template <typename T>
struct ring_queue {
  T* start;
  T* end;   // start + size elements
  T* tail;  // where the next element is put
  T* head;  // where the next element is taken
  u32 flags;  // RQ_OWN_LOCK
  vxllock* lock;
};
static_assert(sizeof(ring_queue<u8>) == 24, "queue record");

enum : u32 { RQ_OWN_LOCK = 0x1 };

typedef ring_queue<u8> byte_queue;
typedef ring_queue<u16> word_queue;
typedef ring_queue<u32> long_queue;

#define VXL_QUEUE_FAMILY(NAME, T)                                     \
  int _V_init_##NAME##_queue(ring_queue<T>* q, T* buffer, u32 size, int own_lock); \
  void _V_free_##NAME##_queue(ring_queue<T>* q);                      \
  int _V_put_onto_##NAME##_queue(ring_queue<T>* q, T element);        \
  int _V_get_from_##NAME##_queue(ring_queue<T>* q, T* element);       \
  int _V_peek_##NAME##_queue(ring_queue<T>* q, T* element);           \
  void _V_flush_##NAME##_queue(ring_queue<T>* q);                     \
  u32 _V_##NAME##_queue_count(ring_queue<T>* q);

VXL_QUEUE_FAMILY(byte, u8)
VXL_QUEUE_FAMILY(word, u16)
VXL_QUEUE_FAMILY(long, u32)
#undef VXL_QUEUE_FAMILY
