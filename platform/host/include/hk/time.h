/* Wall-clock time of the host. */
#ifndef HK_TIME_H
#define HK_TIME_H

#include <sys/time.h>

#include "types.h"

HK_EXTERN_C_BEGIN
void do_gettimeofday(struct timeval *tv);
/* The host's time zone (TZ, else /etc/localtime): minutes west of UTC as it
   stands at the last do_gettimeofday, daylight saving included; tz_dsttime 0. */
extern struct timezone sys_tz;
HK_EXTERN_C_END

#endif
