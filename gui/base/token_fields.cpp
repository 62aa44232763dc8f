/*
 * Converts between the editor's text fields and the token library's devInfo records. Storing
 * creates a record, fills the part that its class and attach type use, then has the library
 * validate it; a failure at any step frees the record and returns the reason. Showing goes the
 * other way and turns a record's lists, devices and paths into field texts. Both directions find
 * the lists through the same table of pointers, which depends on the record's attach type, so that
 * must be set first.
 */
#include "token_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive_token_path.h"
#include "range_items.h"

namespace {

// Indexed by RangeKind, so the entries must keep the order of that enum.
constexpr int kKindTypes[RANGE_KINDS] = {RANGE_IRQ, RANGE_DMA, RANGE_IOPORT, RANGE_MEMMAPPED, RANGE_UMB};

// The lists of a record, wherever its attach type keeps them (null: none).
struct RecordLists {
  int32_t *irq, *irqcount, *dma, *dmacount;
  devRange **ranges[3];  // ioports, memmapped, umb
  int32_t *rangecounts[3];
  int32_t *physirq, *physirqcount, *physdma, *physdmacount;
  devRange **physranges[2];  // ioports, memmapped
  int32_t *physrangecounts[2];
};

// The pointers lead into the record itself, so writing through them changes it, and they are valid
// only as long as it is. Attach types other than direct and vpippi have no lists and leave every
// pointer null.
RecordLists listsOf(devInfo *d) {
  RecordLists l = {};
  if (d->attachtype == ADM_ATTACH_DIRECT) {
    devDirect &x = d->u.direct;
    // Filled by position, so the values must follow the member order of RecordLists.
    l = {x.irq, &x.irqcount, x.dma, &x.dmacount, {&x.ioports, &x.memmapped, &x.umb},
         {&x.iocount, &x.memcount, &x.umbcount}, x.physirq, &x.physirqcount, x.physdma, &x.physdmacount,
         {&x.physioports, &x.physmem}, {&x.physiocount, &x.physmemcount}};
  } else if (d->attachtype == ADM_ATTACH_VPIPPI) {
    devVpippi &x = d->u.vpippi;
    // The physical list pointers stay null here, since a vpippi record has no remaps.
    l.irq = x.irq;
    l.irqcount = &x.irqcount;
    l.dma = x.dma;
    l.dmacount = &x.dmacount;
    l.ranges[0] = &x.ioports;
    l.ranges[1] = &x.memmapped;
    l.ranges[2] = &x.umb;
    l.rangecounts[0] = &x.iocount;
    l.rangecounts[1] = &x.memcount;
    l.rangecounts[2] = &x.umbcount;
  }
  return l;
}

// Empty text becomes a null pointer, which is how a record says that a device, command or path is
// not set.
char *copyText(const std::string &text) { return text.empty() ? nullptr : strdup(text.c_str()); }

// Writes into storage the record already has, so values beyond max are dropped and the count
// covers only those written.
void putValues(const std::vector<int32_t> &values, int32_t *list, int32_t *count, int max) {
  int n = 0;
  for (int32_t v : values)
    if (n < max) list[n++] = v;
  *count = n;
}

// The count is zeroed first and set only once the list is filled, so a failed allocation leaves an
// empty list behind. The allocated list then belongs to the record.
bool putRanges(const std::vector<devRange> &ranges, devRange **list, int32_t *count) {
  *count = 0;
  if (ranges.empty()) return true;
  *list = static_cast<devRange *>(malloc(ranges.size() * sizeof(devRange)));
  if (!*list) return false;
  for (size_t i = 0; i < ranges.size(); i++) (*list)[i] = ranges[i];
  *count = static_cast<int32_t>(ranges.size());
  return true;
}

bool hasItems(const std::vector<std::string> &items) { return !items.empty(); }

// Memory-mapped and upper-memory lists take ranges with two distinct bounds.
bool memoryRangesWhole(const std::vector<devRange> &ranges) {
  for (const devRange &r : ranges)
    if (r.start == r.end) return false;
  return true;
}

// A refused list leaves its token library code in *code.
FieldsCheck fillLists(const TokenFields &f, devInfo *d, bool with_remap, bool with_dma_and_memory, int *code) {
  // The record must be direct or vpippi, as the count pointers are null otherwise, and with_remap
  // needs a direct one, because only that has physical lists.
  RecordLists l = listsOf(d);
  putValues(readValueItems(RANGE_IRQ, f.main[KIND_IRQ]), l.irq, l.irqcount, ADM_MAX_IRQS);
  if (with_dma_and_memory) putValues(readValueItems(RANGE_DMA, f.main[KIND_DMA]), l.dma, l.dmacount, ADM_MAX_DMAS);
  // Without DMA and memory only the I/O ports are read, which is all the COM and printer frames
  // use besides the IRQs.
  int range_kinds = with_dma_and_memory ? 3 : 1;
  for (int i = 0; i < range_kinds; i++) {
    // Relies on the port, memory-mapped and upper-memory kinds being consecutive and in the same
    // order as the ranges array. Index 0 is the ports, which may be a single address and so skip
    // the two-bounds test.
    std::vector<devRange> ranges = readRangeItems(f.main[KIND_IOPORT + i]);
    *code = i > 0 && !memoryRangesWhole(ranges) ? ADM_PARSE_RANGE : 0;
    if (!*code && !putRanges(ranges, l.ranges[i], l.rangecounts[i])) *code = ADM_MEMORY;
    if (*code) return FieldsCheck::refused;
  }
  if (!with_remap) return FieldsCheck::ok;
  // An empty remap list means that nothing is remapped, so the physical list is left as the new
  // record had it. Otherwise the physical list covers every main position: main 5, 7 with remap 10
  // gives 10, 7.
  if (hasItems(f.remap[KIND_IRQ])) {
    std::vector<int32_t> phys = readRemapValues(RANGE_IRQ, f.main[KIND_IRQ], f.remap[KIND_IRQ]);
    // Tested on the combined list, since a remapped value can also collide with a main value that
    // was kept.
    if (!valuesDistinct(phys)) return FieldsCheck::duplicate;
    putValues(phys, l.physirq, l.physirqcount, ADM_MAX_IRQS);
  }
  if (hasItems(f.remap[KIND_DMA])) {
    std::vector<int32_t> phys = readRemapValues(RANGE_DMA, f.main[KIND_DMA], f.remap[KIND_DMA]);
    if (!valuesDistinct(phys)) return FieldsCheck::duplicate;
    putValues(phys, l.physdma, l.physdmacount, ADM_MAX_DMAS);
  }
  // Only ports and memory-mapped ranges can be remapped; upper memory has no physical list.
  for (int i = 0; i < 2; i++) {
    if (!hasItems(f.remap[KIND_IOPORT + i])) continue;
    std::vector<devRange> phys = readRemapRanges(f.main[KIND_IOPORT + i], f.remap[KIND_IOPORT + i]);
    if (!rangesDisjoint(phys)) return FieldsCheck::overlap;
    if (!putRanges(phys, l.physranges[i], l.physrangecounts[i])) {
      *code = ADM_MEMORY;
      return FieldsCheck::refused;
    }
  }
  return FieldsCheck::ok;
}

// Takes each class's own fields and leaves the rest unread, so leftover text from another frame
// doesn't reach the record. Missing commands, drive paths and COM devices are stored as null for
// the later validation to judge.
FieldsCheck fillRecord(const TokenFields &f, devInfo *d, int *code) {
  switch (f.devclass) {
    case ADM_CLASS_PRINTER:
      if (f.attachtype == ADM_ATTACH_SPOOLER) {
        d->u.spooler.printercommand = copyText(f.printercommand);
        return FieldsCheck::ok;
      }
      return fillLists(f, d, false, false, code);
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2:
      if (f.attachtype == ADM_ATTACH_VPIPPI) {
        d->u.vpippi.vpidevice = copyText(f.vpidevice);
        d->u.vpippi.ppidevice = copyText(f.ppidevice);
      }
      return fillLists(f, d, false, false, code);
    case ADM_CLASS_CUSTOM:
      if (f.attachtype == ADM_ATTACH_VPIPPI) {
        // Tested before anything is copied, and reported without a library code.
        if (f.vpidevice.empty() || f.ppidevice.empty()) return FieldsCheck::missing_device;
        d->u.vpippi.vpidevice = copyText(f.vpidevice);
        d->u.vpippi.ppidevice = copyText(f.ppidevice);
        return fillLists(f, d, false, true, code);
      }
      return fillLists(f, d, true, true, code);
    case ADM_CLASS_DOSDRIVE:
      // Empty text is handled before the conversion, so a relative but empty field gives a null
      // name and not a bare prefix.
      d->u.drive.drivename = f.drivetext.empty() ? nullptr : copyText(driveNameFromField(f.drivetext, f.driverelative));
      d->u.drive.driveoptions = f.driveoptions;
      return FieldsCheck::ok;
    default:
      printf("storeTokenField: Unknown class %d.\n", f.devclass);
      return FieldsCheck::unknown_class;
  }
}

// A null list means that the attach type doesn't have this kind, which gives no items; a missing
// physical list counts as empty.
ListItems valueItemsOf(const int32_t *values, const int32_t *count, const int32_t *phys, const int32_t *physcount) {
  if (!values) return {};
  return valueListItems(values, *count, phys, physcount ? *physcount : 0);
}

ListItems rangeItemsOf(devRange *const *ranges, const int32_t *count, devRange *const *phys,
                       const int32_t *physcount) {
  if (!ranges) return {};
  return rangeListItems(*ranges, *count, phys ? *phys : nullptr, physcount ? *physcount : 0);
}

}  // namespace

int rangeTypeOfKind(int kind) { return kind >= 0 && kind < RANGE_KINDS ? kKindTypes[kind] : 0; }

TokenFields tokenFieldsOf(const devInfo *info, const char *description) {
  TokenFields f = {};
  f.devclass = info->devclass;
  f.attachtype = info->attachtype;
  f.description = description ? description : "";
  f.useraccess = info->useraccess;
  f.failureaction = info->failureaction;
  // The cast is needed because the pointer table is shared with the code that fills records; here
  // the lists are only read.
  RecordLists l = listsOf(const_cast<devInfo *>(info));
  ListItems lists[RANGE_KINDS] = {
      valueItemsOf(l.irq, l.irqcount, l.physirq, l.physirqcount),
      valueItemsOf(l.dma, l.dmacount, l.physdma, l.physdmacount),
      rangeItemsOf(l.ranges[0], l.rangecounts[0], l.physranges[0], l.physrangecounts[0]),
      rangeItemsOf(l.ranges[1], l.rangecounts[1], l.physranges[1], l.physrangecounts[1]),
      rangeItemsOf(l.ranges[2], l.rangecounts[2], nullptr, nullptr),
  };
  for (int k = 0; k < RANGE_KINDS; k++) {
    f.main[k] = lists[k].main;
    f.remap[k] = lists[k].remap;
  }
  if (info->attachtype == ADM_ATTACH_VPIPPI) {
    f.vpidevice = info->u.vpippi.vpidevice ? info->u.vpippi.vpidevice : "";
    f.ppidevice = info->u.vpippi.ppidevice ? info->u.vpippi.ppidevice : "";
  } else if (info->attachtype == ADM_ATTACH_SPOOLER) {
    f.printercommand = info->u.spooler.printercommand ? info->u.spooler.printercommand : "";
  } else if (info->attachtype == ADM_ATTACH_DRIVE) {
    DriveFieldText text = driveFieldFromName(info->u.drive.drivename);
    f.drivetext = text.text;
    f.driverelative = text.relative;
    f.driveoptions = info->u.drive.driveoptions;
  }
  return f;
}

// On success the caller owns the record and must free it with VexalAdminFreeDevInfo. On failure
// the partly filled record is freed here and null is returned.
StoredFields storeTokenFields(const TokenFields &fields) {
  devInfo *d = VexalAdminNewDevInfo();
  if (!d) return {FieldsCheck::refused, ADM_MEMORY, nullptr};
  // Class and attach type come first, because the filling step uses the attach type to find the
  // lists.
  d->devclass = fields.devclass;
  d->attachtype = fields.attachtype;
  int code = 0;
  FieldsCheck check = fillRecord(fields, d, &code);
  if (check == FieldsCheck::ok) {
    d->useraccess = fields.useraccess;
    d->failureaction = fields.failureaction;
    // Runs last, so that the library judges the complete record, access and failure action
    // included.
    code = VexalAdminValidate(d);
    if (code) check = FieldsCheck::refused;
  }
  if (check != FieldsCheck::ok) {
    VexalAdminFreeDevInfo(d);
    return {check, code, nullptr};
  }
  return {FieldsCheck::ok, 0, d};
}

// Returns null if the library can't supply a record; otherwise the caller owns it. The texts are
// duplicated with strdup so that the record holds its own copies and not pointers to the
// constants.
devInfo *newTokenRecord(int devclass, int attachtype) {
  devInfo *d = VexalAdminNewDevInfo();
  if (!d) return nullptr;
  d->devclass = devclass;
  d->attachtype = attachtype;
  d->failureaction = ADM_FAILURE_WARN;
  d->useraccess = ADM_ACCESS_ANY;
  if (attachtype == ADM_ATTACH_VPIPPI && (devclass == ADM_CLASS_COM1 || devclass == ADM_CLASS_COM2))
    d->u.vpippi.vpidevice = strdup(DEFAULT_VPI_DEVICE);
  if (attachtype == ADM_ATTACH_SPOOLER) d->u.spooler.printercommand = strdup(DEFAULT_PRINTER_COMMAND);
  return d;
}
