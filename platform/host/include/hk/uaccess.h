/* Access to the calling process's memory. */
#ifndef HK_UACCESS_H
#define HK_UACCESS_H

#include "types.h"

HK_EXTERN_C_BEGIN

#define VERIFY_READ 0
#define VERIFY_WRITE 1
#define TASK_SIZE 0xC0000000UL

/* Both answer the number of bytes NOT copied (0 on success). */
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
/* 0, or -EFAULT when the range is not the calling process's user space. */
int verify_area(int type, const void *address, unsigned long size);

HK_EXTERN_C_END

#define get_user(x, ptr) \
  ({ __typeof__(*(ptr)) hk_v_; int hk_r_ = copy_from_user(&hk_v_, (ptr), sizeof hk_v_) ? -14 : 0; \
     if (!hk_r_) (x) = hk_v_; hk_r_; })
#define put_user(x, ptr) \
  ({ __typeof__(*(ptr)) hk_v_ = (x); copy_to_user((ptr), &hk_v_, sizeof hk_v_) ? -14 : 0; })

#endif
