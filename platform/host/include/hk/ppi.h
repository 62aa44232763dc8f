/* Host-side drivers of devices (physical port interfaces). A driver is named
   to user space by an opaque handle in the 12-byte record that GETPPIFUNC and
   GETKBPPIFUNC answer; a module turns a handle it is given back into the
   driver's function here, never taking a code address from user space. */
#ifndef HK_PPI_H
#define HK_PPI_H

#include "types.h"

HK_EXTERN_C_BEGIN

#define HK_PPI_MAGIC 0xfefeefefu

/* Called as fn(data, code, ...) with up to three more words, as the caller's device needs. */
typedef int (*hk_ppi_fn)(unsigned long data, int code, unsigned long a1, unsigned long a2, unsigned long a3);

/* The driver behind a handle, or null for a handle no driver was given. */
hk_ppi_fn hk_ppi_function(u32 handle);

HK_EXTERN_C_END

#endif
