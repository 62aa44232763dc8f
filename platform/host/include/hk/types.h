/* Basic kernel types for modules loaded into the host kernel. */
#ifndef HK_TYPES_H
#define HK_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HK_EXTERN_C_BEGIN extern "C" {
#define HK_EXTERN_C_END }
#else
#define HK_EXTERN_C_BEGIN
#define HK_EXTERN_C_END
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;
typedef long long loff_t;
typedef unsigned short kdev_t;

#define MINORBITS 8
#define MAJOR(dev) ((unsigned)(dev) >> MINORBITS)
#define MINOR(dev) ((unsigned)(dev) & 0xff)
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))

/* Kernel entry points report -ERESTARTSYS when a signal should restart the call. */
#define ERESTARTSYS 512

#endif
