/*
 * Chooses and applies the patch lists for a Windows 3.x kernel and its modules.
 * IdentifyWindowsKernel sets emCurrentLanguage, which PatchRealMode then uses to pick the
 * language's list, so identification has to come first. The lists are matched against guest memory
 * from a segment base, within a window taken from that segment's limit. Apart from a refused
 * language, a mismatch is not fatal: it is reported by the result or in trace builds.
 */
#include "kernel_patching.h"

#include "patch_process.h"
#include "patch_tables.h"
#include "windows_version.h"
#include "descriptors/guest_tables.h"
#include "descriptors/segment_registers.h"
#include "host/trap_gates.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/guest_reads.h"
#include "trace/trace_mask.h"

namespace {

constexpr int kLevelCheck = 1;
constexpr uint32_t kLanguageNeedingFullAccess = 1;  // LDT access levels up to this refuse languages other than 0

// The CS segment's extent from its base: where a list at the CS base may reach.
uint64_t cs_window() { return uint64_t(emSegs[EM_CS].highest) + 1; }

}  // namespace

int IdentifyWindowsKernel() {
  const PatchTables& t = *emPatchTables;
  const uint32_t eip = emFixedFrame().kernel.eip;
  for (uint32_t i = 0; i < EM_LANGUAGES; ++i) {
    const LanguageRecord& l = t.languages[i];
    // A language with kernel offset 0xF0 is considered only when IP is 0x33EA.
    if (eip != l.kernel_offset + EM_KERNEL_TRIGGER_OFFSET) continue;
    // The offset alone does not decide, since several languages in the table can have the same
    // one; on a mismatch the search goes on.
    if (PatchCheckAndApply(emTableList(l.rm_list), l.rm_count, emSegs[EM_CS].base, l.kernel_offset, kLevelCheck, 1,
                           cs_window()) != 0)
      continue;
    if (kTraceBuild) emLog("Language %d \n", int(i));
    // Languages sharing one PM table differ in these two slots, so the identified language's
    // values are written into it. A language with its own table needs no such change.
    if (emTableAddress(t.shared_pm_table) == t.pm_tables[i].table) {
      if (kTraceBuild) emLog("Fixing Size53 and PM307 for language %d\n", int(i));
      t.shared_pm_table[EM_PM_SIZE53].length = l.pm53_length;
      t.shared_pm_table[EM_PM_PM307].list = l.pm307_list;
    }
    emCurrentLanguage = i;
    if (vxl_security <= kLanguageNeedingFullAccess && i != 0) {
      emLog("Failure: Language not supported with LDT access level %d.", int(vxl_security));
      emExit(1);
    }
    return 0;
  }
  if (emTraced(EM_TRACE_VERBOSE))
    emLog("Unknown version of Windows: cs:ip = %x:%x\n", emSegs[EM_CS].selector, eip);
  return -1;
}

void PatchRealMode() {
  const PatchTables& t = *emPatchTables;
  const uint32_t base = emSegs[EM_CS].base;
  if (kTraceBuild) emLog("Patching real mode...\n");
  // The common list is placed at the CS base itself, the language's list at its kernel offset from
  // there.
  if (PatchCheckAndApply(t.common_rm_list, t.common_rm_count, base, 0, kLevelCheck, 0, cs_window()) != 0) return;
  const LanguageRecord& l = t.languages[emCurrentLanguage];
  if (PatchCheckAndApply(emTableList(l.rm_list), l.rm_count, base, l.kernel_offset, kLevelCheck, 0, cs_window()) != 0)
    return;
  if (kTraceBuild) emLog("SUCCESS\n");
  // Reached only when both lists succeeded, so after a mismatch the patch state and the version
  // keep their former values.
  emPatchState = EM_PATCH_WIN3;
  WinVersionNum = WIN_VERSION_31;
  RedirectUnixIDTGates();
}

int PatchKernelSegLoads() {
  // The result is the index of the alternative that matched, so 0 is a success and only a negative
  // value means none.
  const int matched = PatchFirstAlternative(emPatchTables->kernel_seg_loads, emSegs[EM_CS].base, kLevelCheck, cs_window());
  if (matched < 0) {
    if (kTraceBuild) emLog("PatchKernelSegLoad returning FAILED\n");
    return -1;
  }
  if (kTraceBuild) emLog("PatchKernelSegLoads: Matched index %d\n", matched);
  return 0;
}

void PatchModule() {
  const EmEntryFrame& f = emFixedFrame();
  char name[EM_GUEST_STRING_SIZE];
  // A 16-bit ES segment uses only DI, so the upper half of EDI is dropped.
  emReadGuestString(emSegs[EM_ES], emBig(emSegs[EM_ES]) ? f.edi : f.edi & 0xffff, name);
  const uint32_t segment = f.ebx & 0xffff;
  const uint16_t selector = uint16_t(f.ecx);
  if (kTraceBuild)
    emLog("PatchModule: checking for patches for module %s, logical segment %d\n", name, int(segment));
  const PatchTables& t = *emPatchTables;
  for (uint32_t i = 0; i < t.module_count; ++i) {
    const ModulePatch& m = t.modules[i];
    // Several records may carry the same name and segment as alternatives; they are tried in table
    // order until one applies.
    if (m.logical_segment != segment || emrt::strcmp(emTableText(m.module_name), name) != 0) continue;
    if (kTraceBuild) emLog("Patching PM module %s, logical segment %d, selector %x...\n", name, int(segment), selector);
    SegmentCache code;
    const bool loaded = emTryReadSelector(selector, &code) == 0;
    // loaded is tested first because code is meaningful only after the selector was read.
    if (loaded && PatchCheckAndApply(emTableList(m.list), m.count, code.base, 0, kLevelCheck, 0,
                                     uint64_t(code.highest) + 1) == 0) {
      if (kTraceBuild) emLog("SUCCESS\n");
      return;
    }
    if (kTraceBuild) emLog("FAILED\n");
  }
}
