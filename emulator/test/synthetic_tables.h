// A patch table set of the test's own in place of the shipped one: fill the
// members, install(), and the patchers work from them until the set is
// destroyed (the shipped set is put back). The identification state starts
// cleared.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "patching/patch_tables.h"

namespace fixture {

inline uint32_t table_address(const void* p) { return uint32_t(uintptr_t(p)); }

// A list and its alternatives array (ended by list 0) kept alive together.
struct Alternatives {
  std::vector<std::vector<PatchRecord>> lists;
  std::vector<PatchAlternative> array;
  explicit Alternatives(std::initializer_list<std::vector<PatchRecord>> l);
  uint32_t address() const { return table_address(array.data()); }
};

struct SyntheticTables {
  LanguageRecord languages[EM_LANGUAGES]{};
  PmSegmentTable pm_tables[EM_LANGUAGES]{};
  PmSegmentPatch shared_pm[EM_SHARED_PM_SEGMENTS]{};
  PmSegmentPatch own_pm[EM_OWN_PM_SEGMENTS]{};
  std::vector<PatchRecord> common_rm;
  std::vector<PatchAlternative> seg_loads{{0, 0, 0}};
  std::vector<ModulePatch> modules;
  std::vector<VxdPatchDescriptor> statics[VXD_VERSIONS];
  std::vector<VxdPatchDescriptor> dynamic_95, dynamic_98;
  std::vector<PatchAlternative> rm_init[VXD_VERSIONS];
  SubVersionRow sub_versions[EM_SUB_VERSIONS]{};
  PatchRecord page_file[1]{};
  PatchTables set{};

  SyntheticTables();  // languages 0-10 on the shared table, 11 on its own; the shipped sub-version rows
  ~SyntheticTables();
  void install();
};

// A static descriptor: device, logical segment, the image-name buffer as its
// module, selector 0x28 and alias 0x30, with its alternatives (0 for none).
VxdPatchDescriptor vxd(const char* device, uint16_t segment, uint32_t patches = 0, uint32_t hlt = 0);
VxdPatchDescriptor vxd_directive(uint32_t type, uint32_t mask);

// The identification state and the VxD state cleared.
void clear_windows_state();

}  // namespace fixture
