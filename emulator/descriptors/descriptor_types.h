// The 32 descriptor types, by S bit and type (attribute byte & 0x1f): the
// display name the dumps print, the class the unpacking and the checks go
// by, and what the type may be used for.
#pragma once

#include <stdint.h>

enum DescriptorClass : uint8_t {
  EM_DCLASS_INVALID = 0,  // types 0, 8, 10, 13
  EM_DCLASS_SEGMENT = 1,  // code and data, 16-31
  EM_DCLASS_SYSTEM = 2,   // TSSs and the LDT
  EM_DCLASS_GATE = 3,     // call, task, interrupt and trap gates
};

constexpr uint8_t EM_DTYPE_LAR = 0x1;       // visible to LAR
constexpr uint8_t EM_DTYPE_IDT = 0x2;       // allowed in the IDT
constexpr uint8_t EM_DTYPE_FAR_JUMP = 0x4;  // a far transfer may target it

struct DescriptorType {
  const char* name;  // 8 characters
  uint8_t dclass;
  uint8_t uses;
};

extern const DescriptorType emDescriptorTypes[32];

inline const DescriptorType& emDescriptorType(uint8_t attr) { return emDescriptorTypes[attr & 0x1f]; }

// Whether a system type (the low four bits: 9 available, 11 busy) is a 32-bit TSS.
inline bool emTssIs32(uint8_t type) { return (type & 0x0f) == 9 || (type & 0x0f) == 11; }
