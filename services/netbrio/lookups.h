// Host, protocol and service entries written into a guest buffer as the
// guest's 16-bit structures, with far pointers (offset, then selector) built
// from the guest's selector and the buffer's offset.
#pragma once

#include <netdb.h>

#include <cstdint>

// Each writes the entry into out (size bytes); false (nothing written) when
// it does not fit.
bool copy_hostent(const hostent *h, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size);
bool copy_protoent(const protoent *p, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size);
bool copy_servent(const servent *s, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size);
