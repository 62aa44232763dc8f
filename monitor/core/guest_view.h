// The memory image as the monitor sees it: guest physical address p lies at
// base + p for every p below the image's length.
#pragma once

#include <cstdint>

void guest_view_set(uint8_t *base, uint32_t length);
// Host address of the len bytes at guest physical address paddr; nullptr
// unless all of them lie inside the image.
uint8_t *guest_view_at(uint32_t paddr, uint32_t len);
// Bytes of the image from host address p to its end; 0 when p lies outside.
uint32_t guest_view_room(const void *p);
