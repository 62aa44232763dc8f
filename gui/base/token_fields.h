// A device token as the editor's class frames hold it (texts, list items and
// choices) and the devInfo record read back from them, with the checks done
// before a record is written.
#pragma once

#include <string>
#include <vector>

#include "vexaladmin.h"

// The range frames of a token, in the order of the custom configuration menu.
enum RangeKind : int { KIND_IRQ, KIND_DMA, KIND_IOPORT, KIND_MEMMAPPED, KIND_UMB, RANGE_KINDS };
// The rangeType of a kind's main list.
int rangeTypeOfKind(int kind);

struct TokenFields {
  int devclass;
  int attachtype;
  std::string description;
  int useraccess;
  int failureaction;
  std::vector<std::string> main[RANGE_KINDS];   // main list items
  std::vector<std::string> remap[RANGE_KINDS];  // remap list items (custom direct tokens)
  std::string vpidevice;
  std::string ppidevice;
  std::string printercommand;
  std::string drivetext;  // as the drive field shows it
  bool driverelative;
  int driveoptions;
};

// The fields that show a token record (its description given apart).
TokenFields tokenFieldsOf(const devInfo *info, const char *description);

// The outcome of reading the fields back.
enum class FieldsCheck {
  ok,
  duplicate,        // a physical IRQ or DMA channel twice (GUI_TOKEN_DUPLICATE_ITEM)
  overlap,          // physical ranges that share an address (GUI_TOKEN_RANGE_OVERLAP)
  missing_device,   // a custom vpippi token without its VPI or PPI device (no message)
  unknown_class,    // "storeTokenField: Unknown class %d.\n"
  refused,          // the token library refuses the record: admCode holds its code
};
struct StoredFields {
  FieldsCheck check;
  int admCode;
  devInfo *info;  // owned by the caller on ok, else nullptr
};
// A new devInfo of the fields' class and attach type; the record the token
// library's validation accepts, or the check that failed.
StoredFields storeTokenFields(const TokenFields &fields);

// The record of a new token: warn on failure, any user, empty lists; a COM
// vpippi token gets the first virtual COM device, a spooler token "exec lpr".
devInfo *newTokenRecord(int devclass, int attachtype);
constexpr const char DEFAULT_VPI_DEVICE[] = "/var/daxholm/vxldev/vpi/vcom1";
constexpr const char DEFAULT_PRINTER_COMMAND[] = "exec lpr";
