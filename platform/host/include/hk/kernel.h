/* Everything a module of the host kernel uses. */
#ifndef HK_KERNEL_H
#define HK_KERNEL_H

#include <errno.h>

#include "fs.h"
#include "io.h"
#include "mm.h"
#include "nxe.h"
#include "ppi.h"
#include "printk.h"
#include "sched.h"
#include "system.h"
#include "time.h"
#include "timer.h"
#include "types.h"
#include "uaccess.h"

HK_EXTERN_C_BEGIN
/* Entry points of a module. */
int init_module(void);
void cleanup_module(void);
HK_EXTERN_C_END

#endif
