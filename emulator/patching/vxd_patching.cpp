/*
 * Patches the code of Windows VxDs from the descriptor tables in emPatchTables. PatchVxdRMInit
 * settles WinVersionNum, which picks the table for the later calls. QueueVxDPatch stores a
 * reported segment's relocation in a matching descriptor, and PatchVxDs later patches the
 * descriptors that hold one and passes the HLT table to the kernel module. PatchDynamicVxd matches
 * and patches in one step. ClearVxDPatches frees the descriptors again and needs the version still
 * set, so it clears that last.
 */
#include "vxd_patching.h"

#include "hlt_table.h"
#include "patch_process.h"
#include "windows_version.h"
#include "host/vxlcall.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "trace/trace_mask.h"

uint32_t emVmmChecked;

namespace {

constexpr int kNoLevelCheck = 0;
constexpr uint32_t kWin9xPasses = EM_SUB_VERSIONS;
constexpr uint16_t kVmmFirstSegment = 1;

struct VersionName {
  uint16_t version;
  VxdVersion index;
  const char* name;
};
constexpr VersionName kVersions[] = {{WIN_VERSION_31, VXD_WIN31, "Win_31"},
                                     {WIN_VERSION_WFW311, VXD_WFW311, "WFW_311"},
                                     {WIN_VERSION_95, VXD_WIN95, "WIN_40 (Win95)"},
                                     {WIN_VERSION_98, VXD_WIN98, "WIN_40a (Win98)"}};

// Null for 0 and for a version not listed; callers stop on it before they index a table.
const VersionName* version_of(uint32_t version) {
  for (const VersionName& v : kVersions)
    if (v.version == version) return &v;
  return nullptr;
}

bool win9x(uint32_t version) { return version == WIN_VERSION_95 || version == WIN_VERSION_98; }

// A table text of 0 or a null report matches nothing, so a descriptor lacking either name takes no
// report.
bool same_text(uint32_t table_text, const char* reported) {
  return table_text && reported && emrt::strcmp(emTableText(table_text), reported) == 0;
}

// The shipped static descriptors use this buffer as their module name, so its content decides
// which reported module they match. The + 1 takes the NUL along: DOS386 is copied as 7 bytes.
void set_image_name(const char* name) {
  emrt::memcpy(emVxdImageName, name, emrt::strnlen(name, EM_VXD_IMAGE_NAME - 1) + 1);
}

// The directive's effect on a walk's block: true unless it is an error.
enum class Directive { kOk, kNested, kMissing, kMismatched, kUnknown };
// A directive reuses the descriptor's fields: hlt_alternatives holds its type and
// patch_alternatives its sub-version mask. The end must repeat the start's mask: a block opened
// with 0x0C and ended with 0x04 is closed, but reported as mismatched.
Directive apply_directive(const VxdPatchDescriptor& d, bool* in_block, uint32_t* mask) {
  const uint32_t type = d.hlt_alternatives, argument = d.patch_alternatives;
  if (type == PATCH_START_DEF) {
    const bool nested = *in_block;
    *in_block = true;
    *mask = argument;
    return nested ? Directive::kNested : Directive::kOk;
  }
  if (type != PATCH_END_DEF) return Directive::kUnknown;
  if (!*in_block) return Directive::kMissing;
  *in_block = false;
  return argument == *mask ? Directive::kOk : Directive::kMismatched;
}

void log_directive_error(Directive e, const VxdPatchDescriptor& d) {
  if (!kTraceBuild) return;
  switch (e) {
    case Directive::kNested: emLog("Patch list nested ifdefs not allowed\n"); break;
    case Directive::kMissing: emLog("Patch list missing START_DEF\n"); break;
    case Directive::kMismatched: emLog("PatchMemory: mismatched START_DEF/END_DEF\n"); break;
    case Directive::kUnknown: emLog("Patch list unknown directive type %d\n", int(d.hlt_alternatives)); break;
    case Directive::kOk: break;
  }
}

const char* text_or_empty(uint32_t text) { return text ? emTableText(text) : ""; }

// The first of the descriptor's HLT alternatives whose check and write pass
// has its points registered: false when it has alternatives and none passed.
bool patch_hlt_points(const VxdPatchDescriptor& d) {
  const PatchAlternative* alternatives = emTableAlternatives(d.hlt_alternatives);
  if (!alternatives) return true;
  for (uint32_t i = 0; alternatives[i].list; ++i) {
    const PatchRecord* list = emTableList(alternatives[i].list);
    // A result of 0 means the list was checked and written. Its points are registered only then,
    // so a list that failed leaves none behind and the next alternative is tried.
    if (PatchCheckAndApply(list, alternatives[i].count, d.relocation, 0, kNoLevelCheck, 0) == 0) {
      PatchProcess(list, alternatives[i].count, d.relocation, 0, kNoLevelCheck, PATCH_REGISTER_HLT);
      return true;
    }
    emLog("PatchVxDCommon: HLT patch failure for %s.%s, lseg %x, reloc %x\n", text_or_empty(d.device_name),
          text_or_empty(d.module_name), d.logical_segment, d.relocation);
  }
  return false;
}

void patch_descriptor(VxdPatchDescriptor& d) {
  const PatchAlternative* patches = emTableAlternatives(d.patch_alternatives);
  // Without patch alternatives the descriptor goes straight on to its HLT points. When it has some
  // and none passes, it stays unpatched and no HLT point is registered for it.
  if (patches && PatchFirstAlternative(patches, d.relocation, kNoLevelCheck) < 0) {
    emLog("PatchVxDCommon: PATCH FAILURE for %s.%s, lseg %x, reloc %x\n", text_or_empty(d.device_name),
          text_or_empty(d.module_name), d.logical_segment, d.relocation);
    return;
  }
  if (patch_hlt_points(d)) d.state = VXD_PATCHED;
  else emLog("PatchVxDCommon: patch failure for %s.%s!\n", text_or_empty(d.device_name), text_or_empty(d.module_name));
}

// This trace bit changes behaviour and not just logging: while it is set, the kernel module is
// neither given the HLT table nor told to drop it.
bool hand_over_suppressed() { return (emTraceMask & EM_TRACE_PATCHING) != 0; }

// A mask and bucket address of 0 unload the patches, as ClearVxDPatches does.
void load_hlt_patches(uint32_t mask, uint32_t buckets, const char* who, const char* failure) {
  if (hand_over_suppressed()) return;
  if (kTraceBuild) emLog("%s: LOAD_HLT_PATCHES: %x, %x, %x\n", who, mask, buckets, 0u);
  sysCallT block{LOAD_HLT_PATCHES, mask, buckets, 0, 0};
  vxlCallMsg(&block, failure);
}

// The sub-version from the length of VMM's first segment, where the
// real-mode initialisation left it open between two rows.
void settle_sub_version(const VxdSegmentInfo& info, const char* device) {
  // Runs to the end once per session: the first report of VMM's segment 1 sets emVmmChecked, and
  // later reports return here.
  if (emVmmChecked || info.logical_segment != kVmmFirstSegment || !device || emrt::strcmp(device, "VMM") != 0) return;
  if (W9xDetectedVer == 0x02 || W9xDetectedVer == 0x08) {
    const SubVersionRow* rows = emPatchTables->sub_versions;
    for (uint32_t i = 0; i < EM_SUB_VERSIONS; ++i) {
      // When no row has the reported length, the sub-version and ager address chosen by
      // PatchVxdRMInit stay.
      if (rows[i].vmm_length != info.length) continue;
      W9xDetectedVer = rows[i].bits;
      W95pcdAgerAddr = rows[i].ager_address;
      break;
    }
  }
  if (kTraceBuild) {
    emLog("QueueVxDPatch: WinVersionNum %x, W9xDetectedVer %x\n", WinVersionNum, W9xDetectedVer);
    emLog("QueueVxDPatch: W95pcdAgerAddr %x\n", W95pcdAgerAddr);
  }
  emVmmChecked = 1;
}

void clear_table(const VxdTable& table) {
  for (uint32_t i = 0; i < table.count; ++i) {
    VxdPatchDescriptor& d = table.first[i];
    // States not above VXD_UNPATCHED are left alone, so a row is not forced to that value. The
    // relocation of 0 below lets the row take a report again.
    if (d.state > VXD_UNPATCHED) d.state = VXD_UNPATCHED;
    d.relocation = 0;
  }
}

}  // namespace

void PatchVxdRMInit(uint32_t linear, uint32_t version) {
  if (kTraceBuild) emLog("Patching VxD real init\n");
  WinVersionNum = uint16_t(version);
  const VersionName* v = version_of(version);
  if (!v) {
    emLog("PatchVxdRMInit: Windows version (%x) mismatch\n", version);
    return;
  }
  // Set before the lists are tried, and not taken back if they all fail.
  emPatchState = EM_PATCH_WIN95;
  const PatchTables& t = *emPatchTables;
  const uint32_t passes = win9x(version) ? kWin9xPasses : 1;
  bool patched = false;
  // For Windows 95 and 98 each pass assumes one sub-version row and tries the lists under it. The
  // loop stops at the first success, so the globals keep the row that passed. Windows 3.x has no
  // such rows and gets one pass.
  for (uint32_t pass = 0; pass < passes && !patched; ++pass) {
    if (win9x(version)) {
      W9xDetectedVer = t.sub_versions[pass].bits;
      W95pcdAgerAddr = t.sub_versions[pass].ager_address;
    }
    patched = PatchFirstAlternative(t.rm_init[v->index], linear, kNoLevelCheck) >= 0;
  }
  if (kTraceBuild) emLog("Patch of VxD real init: %s\n", patched ? "SUCCESS" : "FAILURE");
  // With the version back at none, version_of returns null, so QueueVxDPatch and PatchVxDs do
  // nothing afterwards.
  if (!patched) {
    W9xDetectedVer = 0;
    WinVersionNum = WIN_VERSION_NONE;
    W95pcdAgerAddr = 0;
    W95VddSSMCallOff = 0;
  }
  if (WinVersionNum != WIN_VERSION_95 && kTraceBuild) {
    emLog("PatchVxdRMInit: WinVersionNum %x, W9xDetectedVer %x\n", WinVersionNum, W9xDetectedVer);
    emLog("PatchVxdRMInit: W95pcdAgerAddr %x\n", W95pcdAgerAddr);
  }
}

int QueueVxDPatch(const VxdSegmentInfo* info, const char* device, const char* module) {
  const VersionName* v = version_of(WinVersionNum);
  if (!v) return -1;
  if (win9x(WinVersionNum)) {
    set_image_name("DOS386");
    // Must come before the walk, which compares block masks with W9xDetectedVer: a report of VMM's
    // segment 1 may change the sub-version and so the rows open to it.
    settle_sub_version(*info, device);
  } else {
    set_image_name("Win386");
    emVmmChecked = 1;
  }
  const VxdTable& table = emPatchTables->static_tables[v->index];
  bool in_block = false;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < table.count; ++i) {
    VxdPatchDescriptor& d = table.first[i];
    if (d.state == VXD_DIRECTIVE) {
      const Directive e = apply_directive(d, &in_block, &mask);
      // A faulty directive ends the search here, whereas PatchVxDCommon logs it and walks on.
      if (e != Directive::kOk) {
        log_directive_error(e, d);
        return -1;
      }
      continue;
    }
    // With a mask of 0x0C, sub-version 0x04 gives 0x04 and the row is considered; 0x02 gives 0 and
    // it is skipped. A sub-version of 0 skips every block.
    if (in_block && !(mask & W9xDetectedVer)) continue;
    // A nonzero relocation marks a row as taken, so a second report with the same segment,
    // selector and names falls through to the next equal row, or to -1.
    if (d.relocation || d.state > VXD_UNPATCHED || d.logical_segment != info->logical_segment ||
        d.actual_selector != info->actual_selector || !same_text(d.device_name, device) ||
        !same_text(d.module_name, module))
      continue;
    d.relocation = info->relocation;
    return 0;
  }
  return -1;
}

void PatchVxDCommon(VxdPatchDescriptor* first, VxdPatchDescriptor* end) {
  bool in_block = false;
  uint32_t mask = 0;
  for (VxdPatchDescriptor* d = first; d < end; ++d) {
    if (d->state == VXD_DIRECTIVE) {
      // The directive takes effect in both builds, since it is evaluated as an argument; only the
      // logging depends on the build.
      log_directive_error(apply_directive(*d, &in_block, &mask), *d);
      continue;
    }
    // Rows without a relocation were not reported, and rows already patched are not patched twice,
    // so the walk can be repeated over the same table.
    if ((in_block && !(mask & W9xDetectedVer)) || !d->relocation || d->state > VXD_UNPATCHED) continue;
    patch_descriptor(*d);
  }
  if (kTraceBuild) emLog("PatchVxDCommon: Num Halt Patches = %d\n", int(HltNumPatches()));
  // Passes the address of the whole table, not just the points added by this walk.
  load_hlt_patches(emHltTable->hlt_hsmask, emTableAddress(emHltTable->buckets), "PatchVxDCommon",
                   "PatchVxDCommon: Error Loading Patches.");
}

void PatchVxDs() {
  const VersionName* v = version_of(WinVersionNum);
  if (!v) {
    emLog("PatchVxD's: Unknown Windows Version\n");
    return;
  }
  if (kTraceBuild) emLog("PatchVxDs: version %s\n", v->name);
  const VxdTable& table = emPatchTables->static_tables[v->index];
  PatchVxDCommon(table.first, table.first + table.count);
}

void ClearVxDPatches() {
  const VersionName* v = version_of(WinVersionNum);
  if (!v) {
    emLog("ClearVxDPatches: Unknown Windows Version\n");
    return;
  }
  if (kTraceBuild) emLog("ClearVxDPatches: version %s\n", v->name);
  const PatchTables& t = *emPatchTables;
  if (WinVersionNum == WIN_VERSION_95) clear_table(t.dynamic_95);
  if (WinVersionNum == WIN_VERSION_98) clear_table(t.dynamic_98);
  clear_table(t.static_tables[v->index]);
  // Lets the next report of VMM's segment 1 settle the sub-version anew.
  emVmmChecked = 0;
  HltDumpBuckets();
  // The table is emptied before the module is told to unload. The version goes last because the
  // tables above are chosen by it.
  HltInit();
  load_hlt_patches(0, 0, "ClearVxDPatches", "ClearVxDPatches: Error UNLoading Patches.");
  ClearWindowsVersion();
}

void PatchDynamicVxd(const VxdSegmentInfo* info, const char* device, const char* module) {
  const PatchTables& t = *emPatchTables;
  // Any version other than Windows 98 uses the Windows 95 table.
  const VxdTable& table = WinVersionNum == WIN_VERSION_98 ? t.dynamic_98 : t.dynamic_95;
  if (emTraced(EM_TRACE_VERBOSE))
    emLog("PatchDynamicVxd: DeviceName:[%s] ModName:[%s] LogSeg:[%d]\n", device, module, info->logical_segment);
  for (uint32_t i = 0; i < table.count; ++i) {
    const VxdPatchDescriptor& d = table.first[i];
    if (d.state == VXD_DIRECTIVE) continue;
    if (emTraced(EM_TRACE_VERBOSE))
      emLog("PatchDynamicVxd: CHK DeviceName:[%s] ModName:[%s] LogSeg:[%d]\n", text_or_empty(d.device_name),
            text_or_empty(d.module_name), d.logical_segment);
    if (d.logical_segment != info->logical_segment || !same_text(d.device_name, device) ||
        !same_text(d.module_name, module))
      continue;
    // The report's segment fields only: the copy keeps the table's own names.
    VxdPatchDescriptor copy = d;
    copy.actual_selector = info->actual_selector;
    copy.relocation = info->relocation;
    copy.length = info->length;
    copy.alias_selector = info->alias_selector;
    // PatchVxDCommon marks the copy as patched and the table row stays as it was, so the next load
    // of the same VxD matches and is patched again. A relocation of 0 would be skipped there.
    PatchVxDCommon(&copy, &copy + 1);
    return;
  }
  if (kTraceBuild)
    emLog("PatchDynamicVxD: No patches for Device %s, Module %s, lseg %x\n", device, module, info->logical_segment);
}
