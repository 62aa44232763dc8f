/*
 * Serves the CMOS index and data ports from one register array; the index written last selects the
 * byte that data accesses reach.
 */
#include "host_cmos.h"

#include "devices/ports.h"

namespace hk {

namespace {

struct Cmos {
  uint8_t index = 0;
  uint8_t bytes[128] = {};
};
Cmos g_cmos;

uint32_t cmos_read(void* ctx, uint16_t port, unsigned) {
  auto* c = static_cast<Cmos*>(ctx);
  return port == kCmosDataPort ? c->bytes[c->index] : c->index;
}

void cmos_write(void* ctx, uint16_t port, unsigned, uint32_t value) {
  auto* c = static_cast<Cmos*>(ctx);
  // Seven bits keep the index inside the 128 bytes: writing 0x90 selects register 0x10.
  if (port == kCmosIndexPort) c->index = uint8_t(value & 0x7f);
  else c->bytes[c->index] = uint8_t(value);
}

}  // namespace

bool host_cmos_register(uint8_t floppy_types) {
  g_cmos = Cmos{};
  g_cmos.bytes[kCmosFloppyTypes] = floppy_types;
  return ports_register(kCmosIndexPort, kCmosDataPort, cmos_read, cmos_write, &g_cmos);
}

}  // namespace hk
