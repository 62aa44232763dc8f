// The patch table set of the test images (linked in place of the shipped
// set, installed only inside the guest tests' isolation): lists for the
// places the guests of tests/emulator/guests lay their code out at. Every
// address here is one of those guests' fixed places; the guest's source names
// the same numbers.
#include "patching/patch_tables.h"
#include "patching/shipped_tables.h"

// Addresses taken at link time, as the shipped tables take theirs: no table
// is built at run time.
#define ADDR(p) uint32_t(uintptr_t(p))

namespace {

constexpr uint8_t L02 = PATCH_LEVELS_0_2;

// win3_kernel: the real-mode kernel copied to 3000:0. The trigger PUSHF PUSHF
// at 0x32FA, three INC BX at 0x3300 that become service 25 (F0 5F 19), and
// OUT 70h, AL at 0x3303 that becomes XCHG CX, CX.
const PatchRecord common_rm[] = {
    {0x3300, 0x43, 0xF0, L02, 0}, {0x3301, 0x43, 0x5F, L02, 0}, {0x3302, 0x43, 0x19, L02, 0}};
const PatchRecord language0_rm[] = {
    {0x32FA, 0x9C, 0x9C, L02, 0}, {0x32FB, 0x9C, 0x9C, L02, 0}, {0x3303, 0xE6, 0x87, L02, 0}, {0x3304, 0x70, 0xC9, L02, 0}};
// win3_language1: the trigger at language 1's kernel offset.
const PatchRecord language1_rm[] = {{0x32FA, 0x9C, 0x9C, L02, 0}, {0x32FB, 0x9C, 0x9C, L02, 0}};

// PM segment 53 of language 0 and of language 3 (the same kernel offset):
// the segment of language 3's length has its INC BX at offsets 2-4 turned
// into NOPs.
constexpr uint32_t kSize53Language0 = 0x4340, kSize53Language3 = 0x4350;
const PatchRecord size53[] = {{2, 0x43, 0x90, L02, 0}, {3, 0x43, 0x90, L02, 0}, {4, 0x43, 0x90, L02, 0}};

LanguageRecord languages[EM_LANGUAGES] = {
    {0x000, kSize53Language0, ADDR(language0_rm), 4, 0},
    {0x0F0, 0, ADDR(language1_rm), 2, 0},
    {0x050, 0, 0, 0, 0},
    {0x000, kSize53Language3, 0, 0, 0},
    {}, {}, {}, {}, {}, {}, {}, {}};

// Lengths no guest segment has, ascending around entry 13.
PmSegmentPatch shared_pm[EM_SHARED_PM_SEGMENTS] = {
    {0x101, 0, 0}, {0x102, 0, 0}, {0x103, 0, 0}, {0x104, 0, 0}, {0x105, 0, 0}, {0x106, 0, 0}, {0x107, 0, 0},
    {0x108, 0, 0}, {0x109, 0, 0}, {0x10A, 0, 0}, {0x10B, 0, 0}, {0x10C, 0, 0}, {0x10D, 0, 0},
    {EM_SIZE53_AT_START, ADDR(size53), 3},
    {0x5001, 0, 0}, {0x5002, 0, 0}, {0x5003, 0, 0}, {0x5004, 0, 0}};
PmSegmentPatch language11_pm[EM_OWN_PM_SEGMENTS] = {};

#define SHARED {ADDR(shared_pm), EM_SHARED_PM_SEGMENTS}
const PmSegmentTable pm_tables[EM_LANGUAGES] = {SHARED, SHARED, SHARED, SHARED, SHARED, SHARED, SHARED, SHARED,
                                                SHARED, SHARED, SHARED, {ADDR(language11_pm), EM_OWN_PM_SEGMENTS}};
#undef SHARED

// win3_kernel's POP [BP-4] at 0x1410, offset 0xD10 of its 16-bit code segment
// (base 0x700): SYSDETMG segment 2 turns it into service 55 (F0 5F 37) by its
// second list; the first differs in its second byte, segment 1's in its third.
const char sysdetmg[] = "SYSDETMG";
constexpr uint32_t kPopSite = 0xD10;
const PatchRecord sysdetmg1[] = {
    {kPopSite, 0x8F, 0xF0, L02, 0}, {kPopSite + 1, 0x46, 0x5F, L02, 0}, {kPopSite + 2, 0xFD, 0x37, L02, 0}};
const PatchRecord sysdetmg2_other[] = {
    {kPopSite, 0x8F, 0xF0, L02, 0}, {kPopSite + 1, 0x47, 0x5F, L02, 0}, {kPopSite + 2, 0xFC, 0x37, L02, 0}};
const PatchRecord sysdetmg2[] = {
    {kPopSite, 0x8F, 0xF0, L02, 0}, {kPopSite + 1, 0x46, 0x5F, L02, 0}, {kPopSite + 2, 0xFC, 0x37, L02, 0}};
const ModulePatch modules[] = {{ADDR(sysdetmg), 1, ADDR(sysdetmg1), 3},
                               {ADDR(sysdetmg), 2, ADDR(sysdetmg2_other), 3},
                               {ADDR(sysdetmg), 2, ADDR(sysdetmg2), 3}};

// div_zero and vxd_paging: the VxD loader's real-mode initialisation, two
// bytes at the linear address service 26 is given (JMP $ becomes two NOPs).
const PatchRecord rm_init_95[] = {{0, 0xEB, 0x90, 0, 0}, {1, 0xFE, 0x90, 0, 0}};
const PatchAlternative rm_init_95_alternatives[] = {{0, ADDR(rm_init_95), 2}, {0, 0, 0}};

// vxd_paging: VXDTEST segment 1 holds PUSHF at offset 0x10 and POPF at 0x13,
// which become HLT points; its patch list turns the INC EBX at 0x20 into a
// NOP.
const char vxdtest[] = "VXDTEST";
const PatchRecord vxdtest_patches[] = {{0x20, 0x43, 0x90, 0, 0}};
const PatchRecord vxdtest_hlt[] = {{0x10, 0x9C, 0xF4, 0, 0}, {0x13, 0x9D, 0xF4, 0, 0}};
const PatchAlternative vxdtest_patch_alternatives[] = {{0, ADDR(vxdtest_patches), 1}, {0, 0, 0}};
const PatchAlternative vxdtest_hlt_alternatives[] = {{0, ADDR(vxdtest_hlt), 2}, {0, 0, 0}};
VxdPatchDescriptor win95[] = {
    {VXD_UNPATCHED, 1, VXD_TABLE_SELECTOR, 0, 0, ADDR(vxdtest), 0, ADDR(emVxdImageName), 0,
     VXD_TABLE_ALIAS, 0, ADDR(vxdtest_hlt_alternatives), ADDR(vxdtest_patch_alternatives)}};

// vxd_paging: the dynamic VxD DYNTEST (module DYNTEST.VXD) segment 1, its
// INC EBX at offset 0 a NOP wherever it is loaded.
const char dyntest[] = "DYNTEST", dyntest_module[] = "DYNTEST.VXD";
const PatchRecord dyntest_patches[] = {{0, 0x43, 0x90, 0, 0}};
const PatchAlternative dyntest_patch_alternatives[] = {{0, ADDR(dyntest_patches), 1}, {0, 0, 0}};
VxdPatchDescriptor dynamic95[] = {
    {VXD_UNPATCHED, 1, VXD_TABLE_SELECTOR, 0, 0, ADDR(dyntest), 0, ADDR(dyntest_module), 0, VXD_TABLE_ALIAS, 0, 0,
     ADDR(dyntest_patch_alternatives)}};

PatchTables synthetic = {
    languages,
    pm_tables,
    shared_pm,
    common_rm, 3,
    emShippedSegLoads,
    modules, 3,
    {{nullptr, 0}, {nullptr, 0}, {win95, 1}, {nullptr, 0}},
    {dynamic95, 1},
    {nullptr, 0},
    {emShippedNoAlternatives, emShippedNoAlternatives, rm_init_95_alternatives, emShippedNoAlternatives},
    emShippedSubVersions,
    emShippedPageFile};

}  // namespace

PatchTables* emPatchTables = &synthetic;
