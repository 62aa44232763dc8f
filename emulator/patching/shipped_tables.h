// The shipped table set's parts, gathered into emShippedPatchTables
// (patch_tables.cpp). Addresses are taken at link time: no table is built
// at run time.
#pragma once

#include "patch_tables.h"

constexpr uint32_t EM_MODULE_PATCHES = 8;

extern const LanguageRecord emShippedLanguages[EM_LANGUAGES];
extern const PmSegmentTable emShippedPmTables[EM_LANGUAGES];
extern PmSegmentPatch emShippedSharedPm[EM_SHARED_PM_SEGMENTS];
extern const PatchAlternative emShippedSegLoads[];
extern const ModulePatch emShippedModules[EM_MODULE_PATCHES];

constexpr uint32_t EM_WIN31_VXDS = 20, EM_WIN95_VXDS_KNOWN = 66, EM_WIN98_VXDS_KNOWN = 12;
constexpr uint32_t EM_DYNAMIC_95_VXDS = 10, EM_DYNAMIC_98_VXDS = 15;
extern VxdPatchDescriptor emShippedWin31[EM_WIN31_VXDS], emShippedWfw311[EM_WIN31_VXDS];
extern VxdPatchDescriptor emShippedWin95[EM_WIN95_VXDS_KNOWN], emShippedWin98[EM_WIN98_VXDS_KNOWN];
extern VxdPatchDescriptor emShippedDynamic95[EM_DYNAMIC_95_VXDS], emShippedDynamic98[EM_DYNAMIC_98_VXDS];
extern const PatchAlternative emShippedNoAlternatives[];
extern const SubVersionRow emShippedSubVersions[EM_SUB_VERSIONS];
extern PatchRecord emShippedPageFile[1];
