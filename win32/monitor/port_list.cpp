// The list of ports, in creation order.
#include "debug_log.h"
#include "monitor.h"
#include "text.h"

// Keeps the ports in a singly linked list headed by g_monitor.ports. The name lives in the
// record's own block and the description in a second one, so FreePortEntry has to release both.
// Creation does not look for duplicates; callers search first.
static char* copy_text(const char* text) {
  size_t size = text_length(text) + 1;
  char* copy = static_cast<char*>(LocalAlloc(LPTR, size));
  if (copy != nullptr) text_copy(copy, size, text);
  return copy;
}

IniPort* CreateMonitorPortEntry(const char* name, const char* description) {
  size_t nameSize = text_length(name) + 1;
  // For the name LPT1: this is 548 + 6 = 554 bytes, terminator included.
  DWORD cb = static_cast<DWORD>(sizeof(IniPort) + nameSize);
  IniPort* port = static_cast<IniPort*>(LocalAlloc(LPTR, cb));
  if (port == nullptr) return nullptr;
  port->pName = reinterpret_cast<char*>(port + 1);
  text_copy(port->pName, nameSize, name);
  port->cb = cb;
  port->signature = INI_PORT_SIGNATURE;
  // Zero-filling would leave a null handle, but FreePortList closes whatever differs from
  // INVALID_HANDLE_VALUE.
  port->hFile = INVALID_HANDLE_VALUE;
  if (description != nullptr) {
    // An empty description is replaced by the port name; a null one leaves pDeviceDesc null.
    port->pDeviceDesc = copy_text(description[0] != '\0' ? description : name);
    if (port->pDeviceDesc == nullptr) {
      LocalFree(port);
      return nullptr;
    }
  }
  // Linked only after both allocations have succeeded, so a failure leaves the list unchanged.
  IniPort** tail = &g_monitor.ports;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = port;
  debug_log("\t\tpIniPort->pName = %s\r\n", port->pName);
  debug_log("\t\tpIniPort->pDeviceDesc = %s\r\n", port->pDeviceDesc ? port->pDeviceDesc : "");
  debug_log("\t\tpIniPort->cb = %u\r\n", port->cb);
  debug_log("\t\tpIniPort->signature = %x\r\n", port->signature);
  return port;
}

// The port whose whole name is the first `length` characters of `name`, followed
// by a colon when `colon` is set; compared without regard to case.
static IniPort* FindIniKey(IniPort* list, const char* name, size_t length, bool colon) {
  for (IniPort* port = list; port != nullptr; port = port->next) {
    const char* rest = text_skip_prefix_nocase(port->pName, name, length);
    if (rest != nullptr && text_equal_nocase(rest, colon ? ":" : "")) return port;
  }
  return nullptr;
}

IniPort* FindPortFromList(IniPort* list, const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  size_t length = text_length(name);
  IniPort* port = FindIniKey(list, name, length, false);
  if (port != nullptr) return port;
  // The final colon is optional both ways: lpt1: finds a port named LPT1, and lpt1 finds one named
  // LPT1:.
  if (name[length - 1] == ':') return FindIniKey(list, name, length - 1, false);
  return FindIniKey(list, name, length, true);
}

static void FreePortEntry(IniPort* port) {
  if (port->pDeviceDesc != nullptr) LocalFree(port->pDeviceDesc);
  LocalFree(port);
}

bool DeleteMonitorPortEntry(const char* name) {
  IniPort* port = FindPortFromList(g_monitor.ports, name);
  if (port == nullptr) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return false;
  }
  if (port->flags & (PORT_FROM_REGISTRY | PORT_JOB_OPEN)) {
    SetLastError(ERROR_INVALID_PRINTER_COMMAND);
    return false;
  }
  // Walking the links instead of the records lets the head be removed like any other entry; the
  // loop ends because the port was found in this same list.
  IniPort** link = &g_monitor.ports;
  while (*link != port) link = &(*link)->next;
  *link = port->next;
  FreePortEntry(port);
  return true;
}

void FreePortList(void) {
  while (g_monitor.ports != nullptr) {
    IniPort* port = g_monitor.ports;
    // The head moves on before the record is freed, as next lies inside it.
    g_monitor.ports = port->next;
    if (port->hFile != INVALID_HANDLE_VALUE) CloseHandle(port->hFile);
    if (port->hPrinter != nullptr) ClosePrinter(port->hPrinter);
    FreePortEntry(port);
  }
}
