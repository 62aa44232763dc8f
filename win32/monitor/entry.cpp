// The DLL's entry points: process notifications and the spooler's initialisation.
#include "monitor.h"

MonitorGlobals g_monitor = {nullptr, TLS_OUT_OF_INDEXES, false, {}, nullptr};

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_monitor.module = module;
    // May answer TLS_OUT_OF_INDEXES; PortMessageBox then shows its boxes without the foreground
    // watch.
    g_monitor.tlsSlot = TlsAlloc();
  } else if (reason == DLL_PROCESS_DETACH) {
    // The section exists only once InitializeMonitorEx has run; the list is freed before the lock
    // that guards it goes away.
    if (g_monitor.sectionReady) {
      FreePortList();
      DeleteCriticalSection(&g_monitor.section);
      g_monitor.sectionReady = false;
    }
    if (g_monitor.tlsSlot != TLS_OUT_OF_INDEXES) TlsFree(g_monitor.tlsSlot);
    g_monitor.tlsSlot = TLS_OUT_OF_INDEXES;
  }
  return TRUE;
}

extern "C" BOOL WINAPI InitializeMonitorEx(char*, MonitorTable* table) {
  // A repeated call must not initialise a section that may already be in use.
  if (!g_monitor.sectionReady) {
    InitializeCriticalSection(&g_monitor.section);
    g_monitor.sectionReady = true;
  }
  EnterCriticalSection(&g_monitor.section);
  EnumPrinterPorts();
  *table = MonitorTable{};
  // Slots without an assignment below stay null from the reset above: pfnOpenPortEx and
  // pfnSetPortTimeOuts.
  table->pfnEnumPorts = VxlEnumPorts;
  table->pfnOpenPort = VxlOpenPort;
  table->pfnStartDocPort = VxlStartDocPort;
  table->pfnWritePort = VxlWritePort;
  table->pfnReadPort = VxlReadPort;
  table->pfnEndDocPort = VxlEndDocPort;
  table->pfnClosePort = VxlClosePort;
  table->pfnAddPort = VxlAddPort;
  table->pfnConfigurePort = VxlConfigurePort;
  table->pfnDeletePort = VxlDeletePort;
  table->pfnGetPrinterDataFromPort = VxlGetPrinterDataFromPort;
  LeaveCriticalSection(&g_monitor.section);
  return TRUE;
}
