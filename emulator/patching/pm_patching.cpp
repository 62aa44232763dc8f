/*
 * Patches a protected-mode segment chosen by its length. PatchPMSegment lets correct_language
 * settle emCurrentLanguage first, because that index selects the table it then walks. A correction
 * also rewrites the shared table's segment 53 entry, which later calls see.
 */
#include "pm_patching.h"

#include "patch_process.h"
#include "patch_tables.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"

namespace {

constexpr uint16_t kIgnoredSelector = 0x117F;
constexpr int kLevelCheck = 1;

bool uses_shared_table(const PatchTables& t, uint32_t language) {
  return t.pm_tables[language].table == emTableAddress(t.shared_pm_table);
}

// The language with the current one's kernel offset whose PM segment 53 has
// this length, while the shared table holds another.
void correct_language(const PatchTables& t, uint64_t length) {
  const uint32_t offset = t.languages[emCurrentLanguage].kernel_offset;
  PmSegmentPatch& size53 = t.shared_pm_table[EM_PM_SIZE53];
  for (uint32_t i = 0; i < EM_LANGUAGES; ++i) {
    const LanguageRecord& l = t.languages[i];
    // Once the shared entry has this length the correction is done, and further segments of that
    // length leave the language alone.
    if (l.kernel_offset != offset || l.pm53_length != length || !uses_shared_table(t, i) || size53.length == length)
      continue;
    size53.length = l.pm53_length;
    emCurrentLanguage = i;
    if (kTraceBuild) emLog("Fixed language to language %d\n", int(i));
    return;
  }
}

}  // namespace

void PatchPMSegment(const SegmentCache& code) {
  if (code.selector == kIgnoredSelector) return;
  const PatchTables& t = *emPatchTables;
  // Widened before adding 1, so a highest offset of 0xFFFFFFFF gives 0x100000000 and not 0.
  const uint64_t length = uint64_t(code.highest) + 1;
  correct_language(t, length);
  if (kTraceBuild)
    emLog("Looking for patch for PM segment selector %x, size %x\n", code.selector, uint32_t(length));
  const PmSegmentTable& table = t.pm_tables[emCurrentLanguage];
  const PmSegmentPatch* entries = reinterpret_cast<const PmSegmentPatch*>(uintptr_t(table.table));
  for (uint32_t i = 0; i < table.count; ++i) {
    const PmSegmentPatch& e = entries[i];
    // Lengths ascend, so nothing further on can be equal.
    if (e.length > length) break;
    if (e.length != length) continue;
    if (kTraceBuild) emLog("Patching PM segment %d, selector %x...", int(i), code.selector);
    // The length is also the window, which keeps writes inside the segment; a failed list leaves
    // the walk to try the next entry of equal length.
    if (PatchCheckAndApply(emTableList(e.list), e.count, code.base, 0, kLevelCheck, 0, length) == 0) {
      if (kTraceBuild) emLog("SUCCESS\n");
      return;
    }
    if (kTraceBuild) emLog("FAILED\n");
  }
}
