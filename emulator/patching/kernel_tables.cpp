// The Windows 3.x kernel's tables as shipped: the twelve languages (the
// kernel offsets of languages 0-2), the PM segment tables (18 entries shared
// by languages 0-10, 25 of language 11's own), the kernel segment-load
// alternatives and the module table. Their byte lists (the common real-mode
// list of 46 records, each language's real-mode list, the PM segment lists,
// the three segment-load lists of 5 records, the module lists) and the
// segment lengths belong to particular Windows binaries and are absent.
#include "shipped_tables.h"

namespace {
PmSegmentPatch language11_pm[EM_OWN_PM_SEGMENTS] = {};
const char sysdetmg[] = "SYSDETMG";
const char win32s16[] = "WIN32S16";
}  // namespace

const LanguageRecord emShippedLanguages[EM_LANGUAGES] = {
    {0x000, 0, 0, 0, 0}, {0x0F0, 0, 0, 0, 0}, {0x050, 0, 0, 0, 0}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

PmSegmentPatch emShippedSharedPm[EM_SHARED_PM_SEGMENTS] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {EM_SIZE53_AT_START, 0, 0},  // 13: "Size53"
    {}, {}, {},                  // 16: "PM307"
    {}};

const PmSegmentTable emShippedPmTables[EM_LANGUAGES] = {
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS},
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS},
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS},
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS},
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS},
    {uint32_t(uintptr_t(emShippedSharedPm)), EM_SHARED_PM_SEGMENTS}, {uint32_t(uintptr_t(language11_pm)), EM_OWN_PM_SEGMENTS}};

// Three alternatives of 5 records each, all absent: the array is empty.
const PatchAlternative emShippedSegLoads[] = {{0, 0, 0}};

// SYSDETMG segments 1 and 2 with three alternatives each, WIN32S16 segment 0 with two.
const ModulePatch emShippedModules[EM_MODULE_PATCHES] = {
    {uint32_t(uintptr_t(sysdetmg)), 1, 0, 0}, {uint32_t(uintptr_t(sysdetmg)), 1, 0, 0},
    {uint32_t(uintptr_t(sysdetmg)), 1, 0, 0}, {uint32_t(uintptr_t(sysdetmg)), 2, 0, 0},
    {uint32_t(uintptr_t(sysdetmg)), 2, 0, 0}, {uint32_t(uintptr_t(sysdetmg)), 2, 0, 0},
    {uint32_t(uintptr_t(win32s16)), 0, 0, 0}, {uint32_t(uintptr_t(win32s16)), 0, 0, 0}};
