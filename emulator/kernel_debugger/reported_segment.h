// A reported VxD segment as the notifications read it: the record at ES:0
// and the device and module names behind its far pointers. A fault leaves
// the record zero or a name empty, and the notification goes on.
#pragma once

#include "patching/vxd_segment_info.h"
#include "trace/guest_reads.h"

struct ReportedSegment {
  VxdSegmentInfo info;
  char device[EM_GUEST_STRING_SIZE];
  char module[EM_GUEST_STRING_SIZE];
};

// The catcher labels of one kind of notification.
struct ReportLabels {
  const char* record;
  const char* device_selector;
  const char* module_selector;
};

// The record and the device name; the module name too when with_module is set.
void wdbReadReport(const ReportLabels& labels, bool with_module, ReportedSegment* report);
