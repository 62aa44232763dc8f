// Opening a port and running a print job on it.
#include "debug_log.h"
#include "host_request.h"
#include "monitor.h"
#include "text.h"

// Runs print jobs on a port record, whose address serves as the port handle. Opening looks the
// port up and tries to give it a new spool file name; starting a job copies that name, creates the
// output file and sets PORT_JOB_OPEN; writes go to that file; ending closes it and hands the port
// and spool names to QpxSpool. The flags are read and changed under the critical section, while
// creating, writing and closing the output happen outside it.
BOOL WINAPI VxlOpenPort(char* name, HANDLE* port) {
  EnterCriticalSection(&g_monitor.section);
  IniPort* found = FindPortFromList(g_monitor.ports, name);
  if (found != nullptr) {
    MakeSpoolName(found);
    *port = found;
  }
  LeaveCriticalSection(&g_monitor.section);
  return found != nullptr ? TRUE : FALSE;
}

// True when the printer had bidirectional communication enabled; it is then
// switched off, so that the spooler's next start of the job finds it off.
static bool SwitchOffBidi(HANDLE printer) {
  DWORD needed = 0;
  // Called without a buffer only to learn the size, so ERROR_INSUFFICIENT_BUFFER is the expected
  // failure here.
  if (!GetPrinterA(printer, 2, nullptr, 0, &needed) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    debug_log("GetPrinter failed: iLE (%d)\r\n", GetLastError());
    return false;
  }
  // With less than a whole PrinterInfo2, reading Attributes below would run past the block.
  if (needed < sizeof(PrinterInfo2)) return false;
  BYTE* buffer = static_cast<BYTE*>(LocalAlloc(LPTR, needed));
  if (buffer == nullptr) return false;
  bool switched = false;
  if (!GetPrinterA(printer, 2, buffer, needed, &needed)) {
    debug_log("GetPrinter failed (2nd try): iLE (%d)\r\n", GetLastError());
  } else {
    PrinterInfo2* info = reinterpret_cast<PrinterInfo2*>(buffer);
    if (info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) {
      info->Attributes &= ~PRINTER_ATTRIBUTE_ENABLE_BIDI;
      // The whole record just read is written back, so the printer's other settings stay as they
      // were.
      switched = SetPrinterA(printer, 2, buffer, 0) != FALSE;
      if (!switched) debug_log("SetPrinter failed: iLE (%d)\r\n", GetLastError());
    }
  }
  LocalFree(buffer);
  return switched;
}

// The name is read through the level 1 layout for levels 1 and 2 alike; an empty one counts as
// none.
static const char* OutputFile(DWORD level, BYTE* docInfo) {
  if ((level != 1 && level != 2) || docInfo == nullptr) return nullptr;
  const char* file = reinterpret_cast<DocInfo1*>(docInfo)->pOutputFile;
  return file != nullptr && file[0] != '\0' ? file : nullptr;
}

BOOL WINAPI VxlStartDocPort(HANDLE handle, char* printerName, DWORD jobId, DWORD level,
                            BYTE* docInfo) {
  IniPort* port = static_cast<IniPort*>(handle);
  EnterCriticalSection(&g_monitor.section);
  bool busy = (port->flags & PORT_JOB_OPEN) != 0;
  LeaveCriticalSection(&g_monitor.section);
  if (busy) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }

  HANDLE printer = nullptr;
  // A printer that cannot be opened does not stop the job, which goes on with a null handle that
  // VxlEndDocPort skips.
  if (!OpenPrinterA(printerName, &printer, nullptr)) {
    debug_log("OpenPrinter failed: iLE (%d)\r\n", GetLastError());
    printer = nullptr;
  } else if (SwitchOffBidi(printer)) {
    ClosePrinter(printer);
    SetLastError(ERROR_RETRY);
    return FALSE;
  }

  EnterCriticalSection(&g_monitor.section);
  port->jobId = jobId;
  // The job keeps its own copy, because opening the port again during the job rewrites
  // spoolFileName.
  text_copy(port->jobSpoolFileName, sizeof port->jobSpoolFileName, port->spoolFileName);
  LeaveCriticalSection(&g_monitor.section);

  const char* file = OutputFile(level, docInfo);
  if (file == nullptr) file = port->jobSpoolFileName;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (file[0] != '\0')
    output = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  else
    SetLastError(ERROR_INVALID_NAME);
  if (output == INVALID_HANDLE_VALUE) {
    // Saved first, since logging and ClosePrinter may change the last error.
    DWORD error = GetLastError();
    debug_log("VxlStartDocPort FAILED %d\n", error);
    if (printer != nullptr) ClosePrinter(printer);
    SetLastError(error);
    return FALSE;
  }

  EnterCriticalSection(&g_monitor.section);
  port->hFile = output;
  port->hPrinter = printer;
  // Set only once the output exists, so an end after a failed start finds no open job.
  port->flags |= PORT_JOB_OPEN | PORT_JOB_STARTED;
  LeaveCriticalSection(&g_monitor.section);
  return TRUE;
}

BOOL WINAPI VxlWritePort(HANDLE handle, BYTE* data, DWORD count, DWORD* written) {
  IniPort* port = static_cast<IniPort*>(handle);
  DWORD done = 0;
  BOOL ok = WriteFile(port->hFile, data, count, &done, nullptr);
  *written = done;
  // A partial write counts as success: if 40 of 100 bytes went out, the caller gets TRUE and 40 in
  // written.
  if (ok || done != 0) return TRUE;
  debug_log("ERROR: Cannot write to spool file.\r\n");
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}

BOOL WINAPI VxlReadPort(HANDLE, BYTE*, DWORD, DWORD*) {
  SetLastError(ERROR_INVALID_PRINTER_COMMAND);
  return FALSE;
}

BOOL WINAPI VxlEndDocPort(HANDLE handle) {
  IniPort* port = static_cast<IniPort*>(handle);
  EnterCriticalSection(&g_monitor.section);
  bool open = (port->flags & PORT_JOB_OPEN) != 0;
  LeaveCriticalSection(&g_monitor.section);
  if (!open) return TRUE;
  if (port->hPrinter != nullptr) {
    ClosePrinter(port->hPrinter);
    port->hPrinter = nullptr;
  }
  // Closed before QpxSpool, so the monitor no longer holds the file open when its name is handed
  // over.
  CloseHandle(port->hFile);
  port->hFile = INVALID_HANDLE_VALUE;
  debug_log("QpxSpool returns %d\r\n", QpxSpool(port->pName, port->jobSpoolFileName));
  EnterCriticalSection(&g_monitor.section);
  // Cleared last: until the host call returns, the port refuses new jobs and cannot be deleted.
  port->flags &= ~PORT_JOB_OPEN;
  LeaveCriticalSection(&g_monitor.section);
  return TRUE;
}

// The record belongs to the port list and outlives the handle, so there is nothing to free.
BOOL WINAPI VxlClosePort(HANDLE) { return TRUE; }

BOOL WINAPI VxlGetPrinterDataFromPort(HANDLE, DWORD, char*, char*, DWORD, char*, DWORD, DWORD*) {
  return FALSE;
}
