/*
 * Reads a registry string and adds the terminator its stored data may lack; on failure the buffer
 * is left empty.
 */
#include "registry_value.h"

bool read_string_value(HKEY key, const char* name, char* buffer, DWORD size) {
  DWORD type = 0;
  DWORD got = size;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &got) !=
      ERROR_SUCCESS) {
    buffer[0] = '\0';
    return false;
  }
  if (got == 0 || buffer[got - 1] == '\0') {
    if (got == 0) buffer[0] = '\0';
    return true;
  }
  // With a 5-byte buffer, 4 unterminated bytes still fit, but 5 do not.
  if (got >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[got] = '\0';
  return true;
}
