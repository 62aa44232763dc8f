// The compiled-in tables the patchers work from, reached through one table
// set (emPatchTables) so that tests put synthetic tables in its place.
//
// The shipped set (patch_tables.cpp, kernel_tables.cpp, vxd_tables.cpp) has
// every table in its shape with the values that are fixed: counts, names,
// the kernel offsets of languages 0-2, the sub-version rows, the PageFile
// record. The byte lists for particular Windows binaries are not here: each
// is absent (count 0), and an absent list never passes a check, so nothing
// unknown is taken for Windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "patch_record.h"

constexpr uint32_t EM_LANGUAGES = 12;
constexpr uint32_t EM_SHARED_PM_SEGMENTS = 18, EM_OWN_PM_SEGMENTS = 25;  // languages 0-10 and language 11
constexpr uint32_t EM_PM_SIZE53 = 13, EM_PM_PM307 = 16;  // the shared table's entries a language fixes up
constexpr uint32_t EM_SIZE53_AT_START = 0x4330;
constexpr uint32_t EM_KERNEL_TRIGGER_OFFSET = 0x32FA;  // the 9C 9C of the real-mode kernel

struct LanguageRecord {
  uint32_t kernel_offset;
  uint32_t pm53_length;  // length of PM segment 53 in this language
  uint32_t rm_list;      // the language's real-mode list
  uint32_t rm_count;
  uint32_t pm307_list;   // its list for PM segment 307
};
static_assert(sizeof(LanguageRecord) == 20, "language record of 20 bytes");

struct PmSegmentPatch {
  uint32_t length;  // the segment length the list is for; ascending in a table
  uint32_t list;
  uint32_t count;
};
static_assert(sizeof(PmSegmentPatch) == 12, "PM segment entry of 12 bytes");

struct PmSegmentTable {
  uint32_t table;  // PmSegmentPatch*
  uint32_t count;
};
static_assert(sizeof(PmSegmentTable) == 8, "PM segment table reference of 8 bytes");

struct ModulePatch {
  uint32_t module_name;  // text
  uint32_t logical_segment;
  uint32_t list;
  uint32_t count;
};
static_assert(sizeof(ModulePatch) == 16, "module record of 16 bytes");

// VxD patch descriptor. Bytes 4-29 have the segment information record's
// layout, but only the logical segment, selectors, relocation and length are
// ever taken from a report: the name words stay the table's own texts.
struct __attribute__((packed)) VxdPatchDescriptor {
  int32_t state;  // VXD_DIRECTIVE, VXD_UNPATCHED, VXD_PATCHED
  uint16_t logical_segment;
  uint16_t actual_selector;
  uint32_t relocation;  // 0 until reported
  uint32_t length;
  uint32_t device_name;  // text
  uint16_t device_name_selector;
  uint32_t module_name;  // text (the image-name buffer for static descriptors)
  uint16_t module_name_selector;
  uint16_t alias_selector;
  uint16_t reserved;
  uint32_t hlt_alternatives;    // PatchAlternative array or 0; a directive's type
  uint32_t patch_alternatives;  // PatchAlternative array or 0; a directive's mask
};
static_assert(sizeof(VxdPatchDescriptor) == 40, "VxD patch descriptor of 40 bytes");
static_assert(offsetof(VxdPatchDescriptor, logical_segment) == 4 && offsetof(VxdPatchDescriptor, module_name) == 22 &&
                  offsetof(VxdPatchDescriptor, alias_selector) == 28 && offsetof(VxdPatchDescriptor, hlt_alternatives) == 32,
              "descriptor bytes 4-29 in the segment information record's layout");
constexpr int32_t VXD_DIRECTIVE = -1, VXD_UNPATCHED = 0, VXD_PATCHED = 1;
constexpr uint16_t VXD_TABLE_SELECTOR = 0x28, VXD_TABLE_ALIAS = 0x30;

// "Win386" (Windows 3.x) or "DOS386" (Windows 95/98): the module name of
// every static descriptor, set as VxD segments are reported.
constexpr uint32_t EM_VXD_IMAGE_NAME = 7;
extern char emVxdImageName[EM_VXD_IMAGE_NAME];

struct VxdTable {
  VxdPatchDescriptor* first;
  uint32_t count;
};

struct SubVersionRow {
  uint32_t bits;          // W9xDetectedVer
  uint32_t ager_address;  // W95pcdAgerAddr
  uint32_t vmm_length;    // length of VMM's logical segment 1
};
static_assert(sizeof(SubVersionRow) == 12, "sub-version row of 12 bytes");
constexpr uint32_t EM_SUB_VERSIONS = 5;

// The static tables and real-mode initialisation lists by version.
enum VxdVersion : uint32_t { VXD_WIN31 = 0, VXD_WFW311 = 1, VXD_WIN95 = 2, VXD_WIN98 = 3, VXD_VERSIONS = 4 };

struct PatchTables {
  const LanguageRecord* languages;       // EM_LANGUAGES records
  const PmSegmentTable* pm_tables;       // one per language
  PmSegmentPatch* shared_pm_table;       // languages 0-10; entries 13 and 16 fixed up per language
  const PatchRecord* common_rm_list;     // applied for every language
  uint32_t common_rm_count;
  const PatchAlternative* kernel_seg_loads;
  const ModulePatch* modules;
  uint32_t module_count;
  VxdTable static_tables[VXD_VERSIONS];
  VxdTable dynamic_95, dynamic_98;
  const PatchAlternative* rm_init[VXD_VERSIONS];
  const SubVersionRow* sub_versions;     // EM_SUB_VERSIONS rows, tried in order
  PatchRecord* page_file_record;         // the PageFile list's single record
};

extern PatchTables* emPatchTables;
// The shipped set.
extern PatchTables emShippedPatchTables;
