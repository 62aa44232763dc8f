// The print monitor's port records, shared state and entry points.
#pragma once

#include "spooler_types.h"
#include "win_api.h"

enum : uint32_t {
  INI_PORT_SIGNATURE = 0x4F50,
  SPOOL_NAME_SIZE = 256,
};

enum : uint32_t {
  PORT_JOB_OPEN = 0x01,
  PORT_JOB_STARTED = 0x10,
  PORT_FROM_REGISTRY = 0x20,
};

// One port; allocated zero-filled as one block with its name behind it.
struct IniPort {
  uint32_t signature;
  uint32_t cb;
  IniPort* next;
  char* pName;
  char* pDeviceDesc;
  uint32_t flags;
  HANDLE hFile;
  char spoolFileName[SPOOL_NAME_SIZE];  // made at the last open
  HANDLE hPrinter;
  uint32_t jobId;
  char jobSpoolFileName[SPOOL_NAME_SIZE];  // fixed when the job starts
};
static_assert(sizeof(IniPort) == 548, "port record layout");

struct MonitorGlobals {
  HINSTANCE module;
  DWORD tlsSlot;
  bool sectionReady;
  CRITICAL_SECTION section;  // guards the list and the job flags; re-entrant
  IniPort* ports;
};
extern MonitorGlobals g_monitor;

// Port list (port_list.cpp); callers hold the critical section.
IniPort* CreateMonitorPortEntry(const char* name, const char* description);
IniPort* FindPortFromList(IniPort* list, const char* name);
bool DeleteMonitorPortEntry(const char* name);  // sets the last error when false
void FreePortList(void);

// Registry (registry_ports.cpp, spool_name.cpp).
void EnumPrinterPorts(void);
void MakeSpoolName(IniPort* port);

// Messages (message_box.cpp).
int PortMessageBox(HWND window, UINT style, UINT captionId, UINT textId, ...);

// Entry points in the monitor table.
BOOL WINAPI VxlEnumPorts(char* name, DWORD level, BYTE* ports, DWORD size, DWORD* needed,
                         DWORD* returned);
BOOL WINAPI VxlOpenPort(char* name, HANDLE* port);
BOOL WINAPI VxlStartDocPort(HANDLE port, char* printerName, DWORD jobId, DWORD level,
                            BYTE* docInfo);
BOOL WINAPI VxlWritePort(HANDLE port, BYTE* data, DWORD count, DWORD* written);
BOOL WINAPI VxlReadPort(HANDLE port, BYTE* data, DWORD size, DWORD* read);
BOOL WINAPI VxlEndDocPort(HANDLE port);
BOOL WINAPI VxlClosePort(HANDLE port);
BOOL WINAPI VxlAddPort(char* name, HWND window, char* monitorName);
BOOL WINAPI VxlConfigurePort(char* name, HWND window, char* portName);
BOOL WINAPI VxlDeletePort(char* name, HWND window, char* portName);
BOOL WINAPI VxlGetPrinterDataFromPort(HANDLE port, DWORD controlId, char* valueName,
                                      char* inBuffer, DWORD inSize, char* outBuffer,
                                      DWORD outSize, DWORD* returned);

extern "C" {
BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, void* reserved);
BOOL WINAPI InitializeMonitorEx(char* registryRoot, MonitorTable* table);
}
