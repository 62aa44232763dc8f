// VxlEnumPorts: port entries from the buffer's start, their strings packed from its end.
#include "monitor.h"
#include "text.h"

static const char MONITOR_NAME[] = "Local Port";

// The same substitute serves sizing and copying, so a port without a description takes one byte,
// the terminator, in both.
static const char* Description(const IniPort* port) {
  return port->pDeviceDesc != nullptr ? port->pDeviceDesc : "";
}

// Must count exactly what CopyIniPortToPort writes. For "LPT1:" without a description, level 1
// gives 4 + 6 = 10 bytes and level 2 gives 20 + 6 + 11 + 1 = 38.
static DWORD GetPortSize(const IniPort* port, DWORD level) {
  DWORD name = static_cast<DWORD>(text_length(port->pName));
  if (level == 1) return static_cast<DWORD>(sizeof(PortInfo1)) + name + 1;
  return static_cast<DWORD>(sizeof(PortInfo2)) + name + 1 + (sizeof MONITOR_NAME) +
         static_cast<DWORD>(text_length(Description(port))) + 1;
}

// Copies text below *end and moves *end down to it.
static char* PackString(BYTE** end, const char* text) {
  size_t size = text_length(text) + 1;
  *end -= size;
  char* copy = reinterpret_cast<char*>(*end);
  text_copy(copy, size, text);
  return copy;
}

static void CopyIniPortToPort(const IniPort* port, DWORD level, BYTE* entry, BYTE** end) {
  if (level == 1) {
    PortInfo1 info = {};
    info.pName = PackString(end, port->pName);
    *reinterpret_cast<PortInfo1*>(entry) = info;
    return;
  }
  PortInfo2 info = {};
  info.pPortName = PackString(end, port->pName);
  info.pMonitorName = PackString(end, MONITOR_NAME);
  info.pDescription = PackString(end, Description(port));
  info.fPortType = PORT_TYPE_WRITE;
  info.Reserved = 0;
  *reinterpret_cast<PortInfo2*>(entry) = info;
}

BOOL WINAPI VxlEnumPorts(char* /*name*/, DWORD level, BYTE* ports, DWORD size, DWORD* needed,
                         DWORD* returned) {
  *returned = 0;
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  EnterCriticalSection(&g_monitor.section);
  // Done under the lock that is held until the copy ends, so the size pass and the copy pass see
  // the same list.
  EnumPrinterPorts();
  DWORD total = 0;
  for (IniPort* port = g_monitor.ports; port != nullptr; port = port->next)
    total += GetPortSize(port, level);
  *needed = total;
  // The total is already in needed for a second call; the error code is set after the unlock, so
  // the unlock cannot overwrite it.
  if (size < total) {
    LeaveCriticalSection(&g_monitor.section);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (total == 0) {
    LeaveCriticalSection(&g_monitor.section);
    return TRUE;
  }
  DWORD entrySize = level == 1 ? sizeof(PortInfo1) : sizeof(PortInfo2);
  BYTE* entry = ports;
  // Entries grow upward and strings downward; size >= total keeps them from meeting. In the
  // 38-byte case the entry fills bytes 0 to 19, the name starts at 32, the monitor name at 21 and
  // the description at 20.
  BYTE* end = ports + size;
  DWORD count = 0;
  for (IniPort* port = g_monitor.ports; port != nullptr; port = port->next, ++count) {
    CopyIniPortToPort(port, level, entry, &end);
    entry += entrySize;
  }
  *returned = count;
  LeaveCriticalSection(&g_monitor.section);
  return TRUE;
}
