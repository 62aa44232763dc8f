/* Port instructions on the host's own hardware: whatever the host kernel's
 * port bus has behind a port (all ones and dropped writes where nothing is). */
#ifndef HK_IO_H
#define HK_IO_H

#include "types.h"

HK_EXTERN_C_BEGIN

unsigned char inb(unsigned short port);
unsigned short inw(unsigned short port);
unsigned int inl(unsigned short port);
void outb(unsigned char value, unsigned short port);
void outw(unsigned short value, unsigned short port);
void outl(unsigned int value, unsigned short port);

HK_EXTERN_C_END

#endif
