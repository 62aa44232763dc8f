// Patch lists: arrays of 8-byte records that name a byte of guest code, the
// byte expected there and the byte to write, checked against guest memory
// before anything is written. A list is reached with a separate count; a
// count of 0 (or no list) is "no list", which never passes a check.
//
// Addresses in the tables (lists, names) are i386 addresses held in u32
// words, as the records lay them out; emTableAddress and emTableList convert.
#pragma once

#include <stdint.h>

struct PatchRecord {
  uint32_t offset;   // added to the list's running base, list base and extra offset
  uint8_t old_byte;  // expected byte; for a directive its type
  uint8_t new_byte;  // byte written; for a directive its argument
  uint8_t range;     // bits 0-1 lowest, bits 2-3 highest LDT access level that writes it
  uint8_t flags;
};
static_assert(sizeof(PatchRecord) == 8, "patch record of 8 bytes");

constexpr uint8_t PATCH_OFF = 0x80;         // the record is skipped
constexpr uint8_t PATCH_NO_COMPARE = 0x40;  // written without a compare; may capture a byte
constexpr uint8_t PATCH_DIRECTIVE = 0x20;
constexpr uint8_t PATCH_CAPTURE_HIGH = 0x1f;  // flag bits that extend the capture number

// Directive types (the old byte of a directive record).
enum : uint8_t { PATCH_SET_BASE = 0, PATCH_START_DEF = 1, PATCH_END_DEF = 2 };

// Range bytes of the kernel lists: written at levels 0-2, and at 0-1.
constexpr uint8_t PATCH_LEVELS_0_2 = 0x08, PATCH_LEVELS_0_1 = 0x04;

// One of a set of alternative lists; an array of them ends with list 0.
struct PatchAlternative {
  uint32_t reserved;
  uint32_t list;   // const PatchRecord*
  uint32_t count;
};
static_assert(sizeof(PatchAlternative) == 12, "alternatives record of 12 bytes");

// The capture number of a no-compare record: the low 13 bits of the word at offset 6.
constexpr uint32_t emPatchCapture(const PatchRecord& r) {
  return (uint32_t(r.range) | uint32_t(r.flags & PATCH_CAPTURE_HIGH) << 8) & 0x1fff;
}

inline uint32_t emTableAddress(const void* p) { return uint32_t(uintptr_t(p)); }
inline const PatchRecord* emTableList(uint32_t address) {
  return reinterpret_cast<const PatchRecord*>(uintptr_t(address));
}
inline const PatchAlternative* emTableAlternatives(uint32_t address) {
  return reinterpret_cast<const PatchAlternative*>(uintptr_t(address));
}
inline const char* emTableText(uint32_t address) { return reinterpret_cast<const char*>(uintptr_t(address)); }
