// The host's CMOS memory at ports 0x70 (index) and 0x71 (data): 128 bytes,
// all zero but register 0x10, the floppy drive types.
#pragma once

#include <cstdint>

namespace hk {

constexpr uint16_t kCmosIndexPort = 0x70, kCmosDataPort = 0x71;
constexpr uint8_t kCmosFloppyTypes = 0x10;

bool host_cmos_register(uint8_t floppy_types);

}  // namespace hk
