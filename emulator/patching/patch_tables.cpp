/*
 * Joins the separately defined shipped tables into the single set that emPatchTables points to.
 */
#include "patch_tables.h"

#include "shipped_tables.h"

// Initialisers go by position and must follow the order of PatchTables' members; the static tables
// and real-mode lists follow VxdVersion.
PatchTables emShippedPatchTables = {
    emShippedLanguages,
    emShippedPmTables,
    emShippedSharedPm,
    nullptr, 0,  // the common real-mode list (46 records)
    emShippedSegLoads,
    emShippedModules,
    EM_MODULE_PATCHES,
    {{emShippedWin31, EM_WIN31_VXDS}, {emShippedWfw311, EM_WIN31_VXDS},
     {emShippedWin95, EM_WIN95_VXDS_KNOWN}, {emShippedWin98, EM_WIN98_VXDS_KNOWN}},
    {emShippedDynamic95, EM_DYNAMIC_95_VXDS},
    {emShippedDynamic98, EM_DYNAMIC_98_VXDS},
    {emShippedNoAlternatives, emShippedNoAlternatives, emShippedNoAlternatives, emShippedNoAlternatives},
    emShippedSubVersions,
    emShippedPageFile};
