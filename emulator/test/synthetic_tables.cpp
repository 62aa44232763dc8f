/*
 * Builds a private set of patch tables and points the patchers at it through the global
 * emPatchTables. A test fills the members and calls install(); the destructor restores the shipped
 * set. The set holds raw pointers into the members' storage, so the object must stay where it is,
 * and its vectors must not grow, while it is installed.
 */
#include "synthetic_tables.h"

#include "patching/hlt_table.h"
#include "patching/shipped_tables.h"
#include "patching/vxd_patching.h"
#include "patching/windows_version.h"

namespace fixture {

// The array entries hold the addresses of the inner lists' storage, so lists is filled first and
// must not change afterwards. Two lists give three entries, the last being the zero terminator.
Alternatives::Alternatives(std::initializer_list<std::vector<PatchRecord>> l) : lists(l) {
  for (const auto& list : lists) array.push_back({0, table_address(list.data()), uint32_t(list.size())});
  array.push_back({0, 0, 0});
}

SyntheticTables::SyntheticTables() {
  for (uint32_t i = 0; i < EM_LANGUAGES; ++i)
    pm_tables[i] = i == 11 ? PmSegmentTable{table_address(own_pm), EM_OWN_PM_SEGMENTS}
                           : PmSegmentTable{table_address(shared_pm), EM_SHARED_PM_SEGMENTS};
  for (uint32_t i = 0; i < EM_SUB_VERSIONS; ++i) sub_versions[i] = emShippedSubVersions[i];
  // Each list starts as a bare terminator, so a version the test leaves alone has no alternatives.
  for (auto& alternatives : rm_init) alternatives = {{0, 0, 0}};
  clear_windows_state();
}

SyntheticTables::~SyntheticTables() {
  emPatchTables = &emShippedPatchTables;
  clear_windows_state();
}

void SyntheticTables::install() {
  auto table = [](std::vector<VxdPatchDescriptor>& v) { return VxdTable{v.data(), uint32_t(v.size())}; };
  set.languages = languages;
  set.pm_tables = pm_tables;
  set.shared_pm_table = shared_pm;
  set.common_rm_list = common_rm.data();
  set.common_rm_count = uint32_t(common_rm.size());
  set.kernel_seg_loads = seg_loads.data();
  set.modules = modules.data();
  set.module_count = uint32_t(modules.size());
  for (uint32_t i = 0; i < VXD_VERSIONS; ++i) {
    set.static_tables[i] = table(statics[i]);
    set.rm_init[i] = rm_init[i].data();
  }
  set.dynamic_95 = table(dynamic_95);
  set.dynamic_98 = table(dynamic_98);
  set.sub_versions = sub_versions;
  set.page_file_record = page_file;
  // Switched last, once the fields above are filled in.
  emPatchTables = &set;
}

VxdPatchDescriptor vxd(const char* device, uint16_t segment, uint32_t patches, uint32_t hlt) {
  return VxdPatchDescriptor{VXD_UNPATCHED, segment, VXD_TABLE_SELECTOR, 0, 0, table_address(device), 0,
                            table_address(emVxdImageName), 0, VXD_TABLE_ALIAS, 0, hlt, patches};
}

VxdPatchDescriptor vxd_directive(uint32_t type, uint32_t mask) {
  VxdPatchDescriptor d{};
  d.state = VXD_DIRECTIVE;
  d.hlt_alternatives = type;
  d.patch_alternatives = mask;
  return d;
}

void clear_windows_state() {
  WinVersionNum = 0;
  emPatchState = 0;
  W9xDetectedVer = 0;
  W95pcdAgerAddr = 0;
  W95VddSSMCallOff = 0;
  emCurrentLanguage = 0;
  emVmmChecked = 0;
  emVxdImageName[0] = 0;
  HltInit();
}

}  // namespace fixture
