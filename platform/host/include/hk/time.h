/* Wall-clock time of the host. */
#ifndef HK_TIME_H
#define HK_TIME_H

#include <sys/time.h>

#include "types.h"

HK_EXTERN_C_BEGIN
void do_gettimeofday(struct timeval *tv);
HK_EXTERN_C_END

#endif
