/* Jiffies and kernel timers. */
#ifndef HK_TIMER_H
#define HK_TIMER_H

#include "types.h"

HK_EXTERN_C_BEGIN

#define HZ 100

extern volatile unsigned long jiffies;

struct timer_list {
  struct timer_list *next, *prev;
  /* An absolute jiffies value, not a delay: with HZ at 100, jiffies + 50 lies half a second ahead. */
  unsigned long expires;
  /* Handed to function as its argument when the timer fires. */
  unsigned long data;
  void (*function)(unsigned long);
};

void init_timer(struct timer_list *timer);
void add_timer(struct timer_list *timer);
/* 1 when the timer was pending, 0 otherwise. */
int del_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
int timer_pending(const struct timer_list *timer);

HK_EXTERN_C_END

#endif
