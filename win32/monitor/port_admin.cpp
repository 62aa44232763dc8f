// Adding and configuring ports belong to the host; deleting is refused for its ports.
#include "monitor.h"
#include "texts.h"

// Answers the port administration calls: adding and configuring show a message box and fail, while
// deleting passes to the port list under the critical section and returns its verdict.
enum : UINT { INFO_BOX_STYLE = MB_ICONINFORMATION | MB_SETFOREGROUND };

BOOL WINAPI VxlAddPort(char*, HWND window, char*) {
  PortMessageBox(window, INFO_BOX_STYLE, IDS_PRINT_MANAGER, IDS_USE_CONFIG_TO_ADD);
  // Set after the box, so that nothing done while showing it can replace the code the caller
  // reads.
  SetLastError(ERROR_INVALID_PRINTER_COMMAND);
  return FALSE;
}

BOOL WINAPI VxlConfigurePort(char*, HWND window, char*) {
  PortMessageBox(window, INFO_BOX_STYLE, IDS_PRINT_MANAGER, IDS_NOTHING_TO_CONFIGURE);
  SetLastError(ERROR_INVALID_PRINTER_COMMAND);
  return FALSE;
}

BOOL WINAPI VxlDeletePort(char*, HWND, char* portName) {
  EnterCriticalSection(&g_monitor.section);
  bool deleted = DeleteMonitorPortEntry(portName);
  LeaveCriticalSection(&g_monitor.section);
  return deleted ? TRUE : FALSE;
}
