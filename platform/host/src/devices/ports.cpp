/*
 * Routes each port access to the handler registered for the range that holds the port. Lookup and
 * handler call both happen under g_lock, so handlers run one at a time and must not call back into
 * the bus, whose mutex is not recursive.
 */
#include "ports.h"

#include <hk/io.h>

#include <mutex>
#include <vector>

namespace hk {

namespace {

struct Range {
  uint16_t first, last;
  PortRead read;
  PortWrite write;
  void* ctx;
};

// The CPUs run without the kernel lock: the bus has a lock of its own.
std::mutex g_lock;
std::vector<Range> g_ranges;

// Size 1 gives 0xff and 2 gives 0xffff; 4 is set apart because shifting a 32-bit value by 32 is
// undefined.
uint32_t ones(unsigned size) { return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1; }

const Range* range_of(uint16_t port) {
  for (const Range& r : g_ranges)
    if (port >= r.first && port <= r.last) return &r;
  return nullptr;
}

}  // namespace

bool ports_register(uint16_t first, uint16_t last, PortRead read, PortWrite write, void* ctx) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (first > last || !read || !write) return false;
  // Both ends are inclusive: with 0x70-0x71 registered, 0x71-0x72 is refused and 0x72-0x73 fits.
  // At most one range can therefore match a port.
  for (const Range& r : g_ranges)
    if (first <= r.last && last >= r.first) return false;
  g_ranges.push_back(Range{first, last, read, write, ctx});
  return true;
}

uint32_t ports_in(uint16_t port, unsigned size) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Range* r = range_of(port);
  // The first port alone picks the handler, even if the access is wider than what is left of the
  // range.
  return r ? r->read(r->ctx, port, size) & ones(size) : ones(size);
}

void ports_out(uint16_t port, unsigned size, uint32_t value) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (const Range* r = range_of(port)) r->write(r->ctx, port, size, value & ones(size));
}

}  // namespace hk

extern "C" {

unsigned char inb(unsigned short port) { return (unsigned char)hk::ports_in(port, 1); }
unsigned short inw(unsigned short port) { return (unsigned short)hk::ports_in(port, 2); }
unsigned int inl(unsigned short port) { return hk::ports_in(port, 4); }
void outb(unsigned char value, unsigned short port) { hk::ports_out(port, 1, value); }
void outw(unsigned short value, unsigned short port) { hk::ports_out(port, 2, value); }
void outl(unsigned int value, unsigned short port) { hk::ports_out(port, 4, value); }

}  // extern "C"
