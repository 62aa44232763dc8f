/* Kernel log. A message may begin with its level, "<0>" to "<7>". */
#ifndef HK_PRINTK_H
#define HK_PRINTK_H

#include "types.h"

HK_EXTERN_C_BEGIN

int printk(const char *format, ...) __attribute__((format(printf, 1, 2)));

HK_EXTERN_C_END

#endif
