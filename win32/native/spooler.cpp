// WINSPOOL stand-ins: printer records with their attributes.
#include <string.h>

#include <map>

#include "layer_parts.h"
#include "native_layer.h"
#include "spooler_types.h"

namespace {
// Holds printers as a map from name to attributes and open printers as a map from handle to name.
// OpenPrinterA issues a handle for a known name, and GetPrinterA and SetPrinterA go back through
// that name to read or replace the attributes. Failures return FALSE and leave the reason in the
// last error.
enum : DWORD { ERROR_ACCESS_DENIED = 5, ERROR_INVALID_PRINTER_NAME = 1801 };

std::map<std::string, DWORD> printers;  // name: attributes
std::map<HANDLE, std::string> opened;
uintptr_t nextHandle = 0x3000;
bool failSetPrinter = false;
}  // namespace

void spooler_reset() {
  LayerLock lock;
  printers.clear();
  opened.clear();
  failSetPrinter = false;
}

void layer_add_printer(const std::string& name, DWORD attributes) { printers[name] = attributes; }
DWORD layer_printer_attributes(const std::string& name) { return printers.at(name); }
void layer_fail_set_printer(bool fail) { failSetPrinter = fail; }
int layer_open_printers() { return static_cast<int>(opened.size()); }

extern "C" {

BOOL WINAPI OpenPrinterA(char* name, HANDLE* printer, void*) {
  LayerLock lock;
  if (name == nullptr || printers.find(name) == printers.end()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  *printer = reinterpret_cast<HANDLE>(nextHandle++);
  opened[*printer] = name;
  return TRUE;
}

BOOL WINAPI GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  LayerLock lock;
  auto it = opened.find(printer);
  if (it == opened.end() || level != 2) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::string& name = it->second;
  *needed = static_cast<DWORD>(sizeof(PrinterInfo2) + name.size() + 1);
  // The required size is already stored here, so a first call with a null buffer can ask for it.
  if (buffer == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  PrinterInfo2 info = {};
  // The name goes directly behind the record, and pPrinterName points into the caller's buffer, so
  // it lives only as long as that buffer.
  char* text = reinterpret_cast<char*>(buffer + sizeof info);
  memcpy(text, name.c_str(), name.size() + 1);
  info.pPrinterName = text;
  info.Attributes = printers[name];
  memcpy(buffer, &info, sizeof info);
  return TRUE;
}

BOOL WINAPI SetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD command) {
  LayerLock lock;
  auto it = opened.find(printer);
  if (it == opened.end() || level != 2 || command != 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Tested after the arguments, so a bad handle still reports ERROR_INVALID_HANDLE; the stored
  // attributes stay as they were.
  if (failSetPrinter) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  PrinterInfo2 info;
  memcpy(&info, buffer, sizeof info);
  // Only the attributes are taken over; the other fields of the record are ignored.
  printers[it->second] = info.Attributes;
  return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE printer) {
  LayerLock lock;
  if (opened.erase(printer) == 1) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
