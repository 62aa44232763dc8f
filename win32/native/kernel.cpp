// KERNEL32 stand-ins: critical sections, local memory, TLS, debug output, errors.
#include <stdlib.h>
#include <string.h>

#include <map>

#include "layer_parts.h"
#include "native_layer.h"

namespace {
// Imitates the kernel calls with the C++ library and records their use. A critical section holds a
// pointer to a recursive mutex on the heap, live memory blocks are listed so that they can be
// counted, and debug text is collected in order. The last error and the TLS values exist once per
// thread, while the other records are shared. layer_reset clears this state and then runs the
// other parts' hooks.
std::vector<std::string> debugLines;
std::map<void*, size_t> liveBlocks;
DWORD threadId = 4242;
// Keeps counting across resets, so a slot number is not handed out again.
DWORD nextTlsSlot = 0;
thread_local DWORD lastError = 0;
thread_local std::map<DWORD, void*> tlsValues;

std::recursive_mutex* section_mutex(CRITICAL_SECTION* section) {
  std::recursive_mutex* mutex;
  // The section stores only the mutex's address, so it must have been initialized before it is
  // entered, left or deleted.
  memcpy(&mutex, section->opaque, sizeof mutex);
  return mutex;
}
}  // namespace

std::recursive_mutex& layer_mutex() {
  // Built at the first call, so it does not depend on the order in which files initialize their
  // globals.
  static std::recursive_mutex mutex;
  return mutex;
}

void kernel_reset() {
  LayerLock lock;
  debugLines.clear();
  // Pointers the monitor still keeps to these blocks are dangling after a reset.
  for (auto& block : liveBlocks) free(block.first);
  liveBlocks.clear();
  threadId = 4242;
  // The map is thread_local, so only the calling thread's values go.
  tlsValues.clear();
}

void layer_reset() {
  kernel_reset();
  registry_reset();
  files_reset();
  spooler_reset();
  user_reset();
  host_reset();
}

const std::vector<std::string>& layer_debug_lines() { return debugLines; }
void layer_set_thread_id(DWORD id) { threadId = id; }
size_t layer_live_allocations() { return liveBlocks.size(); }

extern "C" {

void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section) {
  std::recursive_mutex* mutex = new std::recursive_mutex;
  memset(section, 0, sizeof *section);
  memcpy(section->opaque, &mutex, sizeof mutex);
}
void WINAPI EnterCriticalSection(CRITICAL_SECTION* section) { section_mutex(section)->lock(); }
void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section) { section_mutex(section)->unlock(); }
void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section) {
  delete section_mutex(section);
  memset(section, 0, sizeof *section);
}

HLOCAL WINAPI LocalAlloc(UINT flags, size_t bytes) {
  LayerLock lock;
  // A request for zero bytes still gets a block of its own, recorded with size 0.
  void* block = calloc(1, bytes == 0 ? 1 : bytes);
  if (block != nullptr && !(flags & LPTR)) memset(block, 0xCD, bytes);  // not zero-filled
  if (block != nullptr) liveBlocks[block] = bytes;
  return block;
}
HLOCAL WINAPI LocalFree(HLOCAL memory) {
  LayerLock lock;
  if (memory == nullptr) return nullptr;
  // A block already freed is no longer listed, so freeing it twice returns the pointer instead of
  // reaching free.
  if (liveBlocks.erase(memory) == 0) return memory;  // not ours: failure
  free(memory);
  return nullptr;
}

DWORD WINAPI TlsAlloc(void) {
  LayerLock lock;
  return nextTlsSlot++;
}
BOOL WINAPI TlsFree(DWORD slot) {
  tlsValues.erase(slot);
  return TRUE;
}
void* WINAPI TlsGetValue(DWORD slot) {
  auto it = tlsValues.find(slot);
  // Success clears the last error, as in Win32, so an error code must be saved before a slot is
  // read.
  lastError = ERROR_SUCCESS;
  return it == tlsValues.end() ? nullptr : it->second;
}
BOOL WINAPI TlsSetValue(DWORD slot, void* value) {
  tlsValues[slot] = value;
  return TRUE;
}

void WINAPI OutputDebugStringA(const char* text) {
  LayerLock lock;
  debugLines.push_back(text);
}
void WINAPI SetLastError(DWORD code) { lastError = code; }
DWORD WINAPI GetLastError(void) { return lastError; }
DWORD WINAPI GetCurrentThreadId(void) { return threadId; }

}  // extern "C"
