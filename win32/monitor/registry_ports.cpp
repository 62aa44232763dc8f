// Ports from the registry: one subkey per port under the port key.
#include "debug_log.h"
#include "host_request.h"
#include "monitor.h"
#include "registry_value.h"

// Fills the port list from the registry. EnumPrinterPorts calls QpxQueryPrinters, then walks the
// subkeys of the port key and adds a port for a subkey with a readable PortDesc, unless the list
// already has that name. Repeated runs therefore add only new ports; the caller holds the critical
// section throughout.
enum : DWORD { PORT_NAME_SIZE = 256, PORT_DESC_SIZE = 256 };

static void AddRegistryPort(HKEY portKey, const char* name) {
  HKEY key;
  if (RegOpenKeyA(portKey, name, &key) != ERROR_SUCCESS) return;
  debug_log("Found PrtName (%s)\r\n", name);
  char description[PORT_DESC_SIZE];
  if (read_string_value(key, "PortDesc", description, sizeof description)) {
    debug_log("Found PrtDesc (%s)\r\n", description);
    // This lookup ignores case and a final colon, so LPT1 is not added beside lpt1:.
    if (FindPortFromList(g_monitor.ports, name) != nullptr) {
      debug_log("FindPortFromList: entry existed\r\n");
    } else {
      IniPort* port = CreateMonitorPortEntry(name, description);
      if (port != nullptr)
        port->flags |= PORT_FROM_REGISTRY;
      else
        debug_log("CreateMonitorPortEntry FAILED\r\n");
    }
  }
  RegCloseKey(key);
}

void EnumPrinterPorts(void) {
  debug_log("Enter EnumPrinterPorts\r\n");
  debug_log("QpxQueryPrinters returns %d\r\n", QpxQueryPrinters());
  HKEY portKey;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, VEXAL_PORT_KEY, &portKey) != ERROR_SUCCESS) return;
  char name[PORT_NAME_SIZE];
  for (DWORD index = 0;; ++index) {
    LONG rc = RegEnumKeyA(portKey, index, name, sizeof name);
    if (rc == ERROR_MORE_DATA) continue;  // too long for a port name; later ones still count
    if (rc != ERROR_SUCCESS) break;
    AddRegistryPort(portKey, name);
  }
  RegCloseKey(portKey);
}
