// Bounds of the memory image for everything the guest hands the monitor.
#include "guest_view.h"

#include "request/monitor_services.h"

namespace {

uint8_t *image_base;
uint32_t image_length;

}  // namespace

void guest_view_set(uint8_t *base, uint32_t length) {
  image_base = base;
  image_length = base != nullptr ? length : 0;
}

uint8_t *guest_view_at(uint32_t paddr, uint32_t len) {
  if (image_base == nullptr || paddr > image_length || len > image_length - paddr) return nullptr;
  return image_base + paddr;
}

uint32_t guest_view_room(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (image_base == nullptr || b < image_base || b >= image_base + image_length) return 0;
  return static_cast<uint32_t>(image_base + image_length - b);
}

// The same for the file server.
uint8_t *guest_addr(uint32_t paddr, uint32_t len) { return guest_view_at(paddr, len); }
uint32_t guest_room(const void *p) { return guest_view_room(p); }
