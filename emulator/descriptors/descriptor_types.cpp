/*
 * Describes the 32 descriptor types in a constant table: an eight-character name, a class, and
 * flags telling whether LAR, the IDT or a far jump accepts the type.
 */
#include "descriptor_types.h"

namespace {
constexpr uint8_t kSeg = EM_DTYPE_LAR | EM_DTYPE_FAR_JUMP;
constexpr uint8_t kCallGate = EM_DTYPE_LAR | EM_DTYPE_FAR_JUMP;
// A task gate may stand in the IDT and also be the target of a far jump, so it carries both flags;
// interrupt and trap gates have only the IDT one.
constexpr uint8_t kTaskGate = EM_DTYPE_LAR | EM_DTYPE_IDT | EM_DTYPE_FAR_JUMP;
}  // namespace

// Indexed by the low five bits of the access byte, so the order is fixed: 0-15 are system types,
// 16-31 segments. Access 0x93 gives 19, accessed writable data.
const DescriptorType emDescriptorTypes[32] = {
    {"UNDEF  0", EM_DCLASS_INVALID, 0},
    {"A TSS16 ", EM_DCLASS_SYSTEM, EM_DTYPE_LAR},
    {"LDT     ", EM_DCLASS_SYSTEM, EM_DTYPE_LAR},
    {"B TSS16 ", EM_DCLASS_SYSTEM, EM_DTYPE_LAR},
    {"CALL G16", EM_DCLASS_GATE, kCallGate},
    {"TASKGATE", EM_DCLASS_GATE, kTaskGate},
    {"INTR G16", EM_DCLASS_GATE, EM_DTYPE_IDT},
    {"TRAP G16", EM_DCLASS_GATE, EM_DTYPE_IDT},
    {"UNDEF  8", EM_DCLASS_INVALID, 0},
    {"A TSS32 ", EM_DCLASS_SYSTEM, EM_DTYPE_LAR},
    {"UNDEF 10", EM_DCLASS_INVALID, 0},
    {"B TSS32 ", EM_DCLASS_SYSTEM, EM_DTYPE_LAR},
    {"CALL G32", EM_DCLASS_GATE, kCallGate},
    {"UNDEF 13", EM_DCLASS_INVALID, 0},
    {"INTR G32", EM_DCLASS_GATE, EM_DTYPE_IDT},
    {"TRAP G32", EM_DCLASS_GATE, EM_DTYPE_IDT},
    {"DATA    ", EM_DCLASS_SEGMENT, kSeg},
    {"DATA   A", EM_DCLASS_SEGMENT, kSeg},
    {"DATA  W ", EM_DCLASS_SEGMENT, kSeg},
    {"DATA  WA", EM_DCLASS_SEGMENT, kSeg},
    {"DATA D  ", EM_DCLASS_SEGMENT, kSeg},
    {"DATA D A", EM_DCLASS_SEGMENT, kSeg},
    {"DATA DW ", EM_DCLASS_SEGMENT, kSeg},
    {"DATA DWA", EM_DCLASS_SEGMENT, kSeg},
    {"CODE    ", EM_DCLASS_SEGMENT, kSeg},
    {"CODE   A", EM_DCLASS_SEGMENT, kSeg},
    {"CODE  R ", EM_DCLASS_SEGMENT, kSeg},
    {"CODE  RA", EM_DCLASS_SEGMENT, kSeg},
    {"CODE C  ", EM_DCLASS_SEGMENT, kSeg},
    {"CODE C A", EM_DCLASS_SEGMENT, kSeg},
    {"CODE CR ", EM_DCLASS_SEGMENT, kSeg},
    {"CODE CRA", EM_DCLASS_SEGMENT, kSeg},
};
