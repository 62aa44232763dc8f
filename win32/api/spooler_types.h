// The records the Windows 95 print spooler exchanges with a port monitor.
#pragma once

#include "win_api.h"

// Entry table a monitor fills in InitializeMonitorEx: 13 slots, in this order.
struct MonitorTable {
  // Also serves to learn the size: VxlEnumPorts stores the bytes it needs in needed before it
  // fails on a buffer that is too small.
  BOOL(WINAPI* pfnEnumPorts)(char* name, DWORD level, BYTE* ports, DWORD size, DWORD* needed,
                             DWORD* returned);
  BOOL(WINAPI* pfnOpenPort)(char* name, HANDLE* port);
  // The spooler finds an entry by its position, so a slot this monitor does not fill, like this
  // one, still has to keep its place.
  BOOL(WINAPI* pfnOpenPortEx)(char* portName, char* printerName, HANDLE* port,
                              MonitorTable* monitor);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE port, char* printerName, DWORD jobId, DWORD level,
                                BYTE* docInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE port, BYTE* data, DWORD count, DWORD* written);
  BOOL(WINAPI* pfnReadPort)(HANDLE port, BYTE* data, DWORD size, DWORD* read);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE port);
  BOOL(WINAPI* pfnClosePort)(HANDLE port);
  BOOL(WINAPI* pfnAddPort)(char* name, HWND window, char* monitorName);
  BOOL(WINAPI* pfnConfigurePort)(char* name, HWND window, char* portName);
  BOOL(WINAPI* pfnDeletePort)(char* name, HWND window, char* portName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE port, DWORD controlId, char* valueName,
                                          char* inBuffer, DWORD inSize, char* outBuffer,
                                          DWORD outSize, DWORD* returned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE port, void* timeouts, DWORD reserved);
};
// Counts on 4-byte pointers: 13 slots make 52 bytes, and a 64-bit build stops here.
static_assert(sizeof(MonitorTable) == 13 * 4, "monitor table has 13 slots");

struct PortInfo1 {
  // Points into the caller's buffer, where VxlEnumPorts packs the string behind the entries.
  char* pName;
};
static_assert(sizeof(PortInfo1) == 4, "PORT_INFO_1 is 4 bytes");

enum : DWORD { PORT_TYPE_WRITE = 0x1 };

// One entry of a level 2 enumeration, five 4-byte fields; the three strings lie in the same buffer
// as the entry.
struct PortInfo2 {
  char* pPortName;
  char* pMonitorName;
  char* pDescription;
  DWORD fPortType;
  DWORD Reserved;
};
static_assert(sizeof(PortInfo2) == 20, "PORT_INFO_2 is 20 bytes");

struct DocInfo1 {
  char* pDocName;
  char* pOutputFile;
  char* pDatatype;
};
static_assert(sizeof(DocInfo1) == 12, "DOC_INFO_1 is 12 bytes");

// A single bit of PrinterInfo2::Attributes, to be tested or changed by mask so that the other bits
// survive.
enum : DWORD { PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x800 };

struct PrinterInfo2 {
  char* pServerName;
  char* pPrinterName;
  char* pShareName;
  char* pPortName;
  char* pDriverName;
  char* pComment;
  char* pLocation;
  void* pDevMode;
  char* pSepFile;
  char* pPrintProcessor;
  char* pDatatype;
  char* pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};
static_assert(sizeof(PrinterInfo2) == 84, "PRINTER_INFO_2 is 84 bytes");
// The 13 pointers before it take 13 * 4 = 52 bytes; the eight DWORDs from here add 32 and give the
// 84 above.
static_assert(offsetof(PrinterInfo2, Attributes) == 52, "Attributes at offset 52");
