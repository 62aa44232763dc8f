// Requests the monitor sends to the host through QpxApiCall.
#pragma once

#include "win_api.h"

enum : uint16_t {
  QPX_REQUEST_VERSION = 6,
  QPX_FUN_SPOOL = 526,
  QPX_FUN_QUERY_PRINTERS = 527,
};
enum : uint32_t { QPX_SPOOL_DATA_SIZE = 1024 };

// Little-endian on the wire, as on the guest's processor.
struct QpxRequestHeader {
  uint32_t length;  // of the whole block
  uint16_t version;
  uint16_t funCode;
};
static_assert(sizeof(QpxRequestHeader) == 8, "request header is 8 bytes");

struct QpxSpoolRequest {
  QpxRequestHeader header;
  char text[QPX_SPOOL_DATA_SIZE];  // spool file's last name part ":" port name
};
static_assert(sizeof(QpxSpoolRequest) == 0x408, "spool request is 1032 bytes");

// Hands a finished spool file to the host printer `portName`; 0 when nothing was sent.
int QpxSpool(const char* portName, const char* spoolFileName);
int QpxQueryPrinters(void);
