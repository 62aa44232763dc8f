/*
 * Answers CPUID from the table in emCpuidTable, passing on only selected features. A negative
 * emCpuidCount means the instruction itself is invalid, and leaves without an answer give four
 * zeros.
 */
#include "cpuid.h"

#include "decoder/operand_access.h"
#include "exceptions/recovery.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kInvalidOpcode = 6;
constexpr uint32_t kHighestLeaf = 1, kFamily5 = 0x500, kKeptFeatures = 0x808100, kFpuFeature = 0x1;
constexpr uint32_t kEAX = 0, kECX = 1, kEDX = 2, kEBX = 3;

}  // namespace

int emCPUID(DecodedInstruction*) {
  if (emCpuidCount < 0) emRaiseException(kInvalidOpcode, 0);
  const uint32_t leaf = *emGeneralRegister(kEAX);
  CpuidLeaf answer{0, 0, 0, 0};
  // The cast relies on the negative count having been dealt with above; -1 would otherwise admit
  // each leaf below 0xffffffff.
  if (leaf < uint32_t(emCpuidCount)) {
    if (leaf == 0) answer = CpuidLeaf{kHighestLeaf, emCpuidTable[0].ebx, emCpuidTable[0].ecx, emCpuidTable[0].edx};
    if (leaf == 1) answer = CpuidLeaf{kFamily5, 0, 0, (emCpuidTable[1].edx & kKeptFeatures) | (HaveFPU ? kFpuFeature : 0)};
  }
  *emGeneralRegister(kEAX) = answer.eax;
  *emGeneralRegister(kEBX) = answer.ebx;
  *emGeneralRegister(kECX) = answer.ecx;
  *emGeneralRegister(kEDX) = answer.edx;
  return 0;
}
