/*
 * Turns a type id or a dynamic load notice into work for the VxD patching. For a VxD segment the
 * record at ES:0 is copied into a report on the stack, the names are fetched through the selectors
 * found in that copy, a trace symbol is added, and the copy goes to the static or the dynamic
 * patching. The other type ids end in a log line. Symbol and patching belong to both builds; the
 * log text is confined to the trace build.
 */
#include "segment_notices.h"

#include "descriptors/segment_registers.h"
#include "patching/vxd_patching.h"
#include "patching/windows_version.h"
#include "reported_segment.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/format.h"
#include "startup/entry_frame.h"
#include "trace/symbols.h"

namespace {

// 0xF6 has bit 0x80 set, so the bit test alone would take it for a VxD segment and read a record
// at ES:0.
constexpr uint8_t kNotAVxDSegment = 0xF6;

constexpr ReportLabels kStaticLabels{"Reading Device Params Structure", "Loading DeviceName String Selector",
                                     "Loading ModuleName String Selector"};
// Labels of their own let a caught fault in the log show which notification was being read.
constexpr ReportLabels kDynamicLabels{"wdbDynamic: Reading Device Params Structure",
                                      "wdbDynamic: Loading DeviceName String Selector",
                                      "wdbDynamic: Loading ModuleName String Selector"};

struct TypeName {
  uint8_t id;
  const char* name;
};
constexpr TypeName kTypeNames[] = {
    {0x00, "code selector"}, {0x01, "data selector"}, {0x10, "code segment"},
    {0x11, "data segment"},  {0x40, "code segment and selector"}, {0x41, "data segment and selector"},
};

// The result is never null, so it can go straight to a %s; an unlisted id such as 0xF6 gives
// "unknown type".
const char* type_name(uint8_t id) {
  for (const TypeName& t : kTypeNames)
    if (t.id == id) return t.name;
  return "unknown type";
}

// The segment's trace symbol "device.module" at its relocation, the logical
// segment as the symbol's extra word; only for a selector of RPL 0.
void add_symbol(const ReportedSegment& r) {
  // The low two bits are the RPL: 0x28 goes on, 0x2B (RPL 3) returns here.
  if (r.info.actual_selector & 3) return;
  char name[EM_SYMBOL_NAME_LIMIT];
  emrt::format(name, sizeof name, "%s.%s", r.device, r.module);
  emAddSym(name, r.info.relocation, r.info.actual_selector, r.info.logical_segment);
}

// The record's fields, one line each (trace build).
void log_fields(const VxdSegmentInfo& info) {
  emLog("\tLogical Segment         %4x\n", info.logical_segment);
  emLog("\tActual Selector         %4x\n", info.actual_selector);
  emLog("\tRelocation          %8x\n", info.relocation);
  emLog("\tLength                  %4x\n", info.length);
  emLog("\tAlias Selector          %4x\n", info.alias_selector);
}

// A reported VxD segment: read, given its symbol, logged under heading and
// handed to the static tables or, for a dynamic VxD, to its patching.
void report_segment(const ReportLabels& labels, const char* heading, bool dynamic) {
  ReportedSegment r;
  wdbReadReport(labels, true, &r);
  add_symbol(r);
  if (kTraceBuild) {
    emLog("%s: Device Name: %s, Module Name: %s\n", heading, r.device, r.module);
    log_fields(r.info);
  }
  if (dynamic) PatchDynamicVxd(&r.info, r.device, r.module);
  else QueueVxDPatch(&r.info, r.device, r.module);
}

}  // namespace

void wdbReadReport(const ReportLabels& labels, bool with_module, ReportedSegment* r) {
  // This read comes first because the name pointers lie in the record. If it faults, the record is
  // zero and both names are then sought through a null selector, which leaves them empty.
  emReadGuest(emSegs[EM_ES], 0, sizeof r->info, &r->info, labels.record);
  emReadGuestStringAt(r->info.device_name_selector, r->info.device_name_offset, r->device, labels.device_selector);
  // Ends the string even when the module name is not wanted, as the report arrives uninitialised.
  r->module[0] = 0;
  if (with_module)
    emReadGuestStringAt(r->info.module_name_selector, r->info.module_name_offset, r->module, labels.module_selector);
}

int wnDefineSegment(DecodedInstruction*) {
  // AL alone counts: EAX 0x1280 gives type id 0x80.
  const uint8_t type_id = uint8_t(emFixedFrame().eax);
  if (IsWin9x()) wdbDefineDivZero(type_id);
  wdbDefineSegment(type_id);
  return 0;
}

void wdbDefineSegment(uint8_t type_id) {
  if (kTraceBuild) emLog("wdbDefineSegment: typeid = %x\n", type_id);
  if ((type_id & WDB_VXD_SEGMENT) && type_id != kNotAVxDSegment) {
    wdbDumpDeviceDriverSegment();
    return;
  }
  // Beyond this point there is nothing but logging, so the release build does not touch the
  // guest's name at all.
  if (!kTraceBuild) return;
  char module[EM_GUEST_STRING_SIZE];
  // The name pointer is ES:DI, so the upper half of EDI is masked off.
  emReadGuestString(emSegs[EM_ES], emFixedFrame().edi & 0xffff, module);
  emLog("wnDumpSegment: Module Name %s, typeid %x, type = %s\n", module, type_id, type_name(type_id));
}

void wdbDumpDeviceDriverSegment() {
  report_segment(kStaticLabels, kTraceBuild ? "wdbDumpDeviceDriverSegment" : "", false);
}

void wdbDynamic() { report_segment(kDynamicLabels, kTraceBuild ? "wdbDumpDynamicDriverSegment" : "", true); }
