// Message streams: queues of data and control blocks read one message at a time.
#pragma once

#include <hk/sched.h>
#include <hk/types.h>

#include "locks.h"

struct mblk {
  mblk* next;  // first word: the queue's tail link writes it
  u8* rptr;
  u8* wptr;
  u8* base;  // null for a control block without data
  u8 type;   // MBLK_DATA, MBLK_CTL
  u32 size;
};
static_assert(sizeof(mblk) == 24, "message block");

enum : u8 { MBLK_DATA = 0, MBLK_CTL = 1 };

struct str_queue {
  mblk* head;  // first word: an empty queue's tail designates it
  void* tail;  // the last block, or the queue itself when empty
  s32 count;
  vxllock* lock;
  vxlcv* cv;
  u32 waiting;  // readers that slept since the last append
  wait_queue_head poll_wait;
  u32 poll_registered;
};
static_assert(sizeof(str_queue) == 36, "stream queue");

struct strbuf {
  s32 maxlen;
  s32 len;
  u32 buf;  // user address
};
struct strmsg {
  strbuf data;  // receives data blocks
  strbuf ctl;   // receives control blocks
};
static_assert(sizeof(strmsg) == 24, "getmsg record");

extern s32 _V_queue_msg_limit;
extern s32 _V_queue_canput_limit;

str_queue* _V_str_alloc_queue();
void _V_str_free_queue(str_queue* q);
mblk* _V_str_allocb(u32 size);
void _V_str_freemsg(mblk* b);
u32 _V_str_msgdsize(const mblk* b);
int _V_str_adjmsg(mblk* b, u32 n);
void _V_str_putnext(str_queue* q, mblk* b);
void _V_str_putbq(str_queue* q, mblk* b);
void _V_str_putctl(str_queue* q, u8 type);
mblk* _V_str_getq(str_queue* q);
void _V_str_rlsfirst(str_queue* q);
void _V_str_empty_queue(str_queue* q);
int _V_str_canputnext(str_queue* q);
// Bytes copied, or -EAGAIN, -ERESTARTSYS, -EFAULT.
int _V_str_getmsg(str_queue* q, strmsg* m, int nonblocking);
