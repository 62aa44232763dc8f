// The Win32 types, constants and calls the print monitor uses.
// Built for Windows (mingw) these bind to the system DLLs' import libraries;
// built natively they are served by the stand-in layer in win32/native/.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
// Under __stdcall the called function removes its arguments from the stack, so on 32-bit x86 an
// entry point or callback must have the same convention on both sides of the call.
#define WINAPI __stdcall
#define CALLBACK __stdcall
#define WIN_IMPORT __declspec(dllimport)
#else
#define WINAPI
#define CALLBACK
#define WIN_IMPORT
#endif

typedef int32_t BOOL;
typedef uint8_t BYTE;
// The fixed width keeps this at 4 bytes where unsigned long has 8, as in 64-bit Linux builds; the
// record layouts depend on it.
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
// Pointer-sized, as the CBT hook receives a window handle in wParam and casts it back to HWND.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HLOCAL;
// Incomplete struct tags give each of these handle kinds its own pointer type, so the compiler
// rejects an HWND passed as an HKEY.
typedef struct HKEY_tag* HKEY;
typedef struct HWND_tag* HWND;
typedef struct HINSTANCE_tag* HINSTANCE;
typedef struct HHOOK_tag* HHOOK;

enum : BOOL { FALSE = 0, TRUE = 1 };

// Thirty-two-bit Windows keeps a critical section in 24 bytes.
struct CRITICAL_SECTION {
  // The contents belong to the section calls; a native implementation has to fit its state, or a
  // reference to it, in these 24 bytes.
  uint32_t opaque[6];
};
static_assert(sizeof(CRITICAL_SECTION) == 24, "CRITICAL_SECTION is 24 bytes");

typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef void(CALLBACK* TIMERPROC)(HWND window, UINT message, uintptr_t timerId, DWORD time);

// Error codes.
enum : DWORD {
  // Registry calls return these codes directly, while the BOOL calls leave them for GetLastError.
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_INVALID_HANDLE = 6,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_INVALID_LEVEL = 124,
  ERROR_BUSY = 170,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_IO_DEVICE = 1117,
  ERROR_RETRY = 1237,
  ERROR_UNKNOWN_PORT = 1796,
  ERROR_INVALID_PRINTER_COMMAND = 1803,
};

// Files.
enum : DWORD {
  GENERIC_WRITE = 0x40000000,
  FILE_SHARE_READ = 0x1,
  CREATE_ALWAYS = 2,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};
// Failure value of CreateFileA; it is all ones, not null, so a null test does not catch a failed
// open.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Memory, thread-local storage, DLL notifications.
enum : UINT { LPTR = 0x40 };
// Marks both a failed TlsAlloc and, in g_monitor, a slot that is not held.
enum : DWORD { TLS_OUT_OF_INDEXES = 0xFFFFFFFF };
enum : DWORD { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1 };

// Registry.
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
enum : DWORD { REG_SZ = 1 };

// Message boxes, hooks.
enum : UINT {
  MB_ICONINFORMATION = 0x40,
  MB_SYSTEMMODAL = 0x1000,
  MB_SETFOREGROUND = 0x10000,
};
// Unrelated values that happen to be equal: the first selects the hook type for SetWindowsHookExA,
// the second is a code the hook procedure receives.
enum : int { WH_CBT = 5, HCBT_ACTIVATE = 5 };

extern "C" {

// KERNEL32
WIN_IMPORT BOOL WINAPI CloseHandle(HANDLE object);
WIN_IMPORT HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                                     DWORD disposition, DWORD attributes, HANDLE templateFile);
WIN_IMPORT BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written,
                                 void* overlapped);
WIN_IMPORT DWORD WINAPI GetFileAttributesA(const char* name);
WIN_IMPORT void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section);
// The owning thread may enter again without blocking, but each entry needs its own
// LeaveCriticalSection.
WIN_IMPORT void WINAPI EnterCriticalSection(CRITICAL_SECTION* section);
WIN_IMPORT void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section);
WIN_IMPORT void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section);
WIN_IMPORT HLOCAL WINAPI LocalAlloc(UINT flags, size_t bytes);
WIN_IMPORT HLOCAL WINAPI LocalFree(HLOCAL memory);
WIN_IMPORT DWORD WINAPI TlsAlloc(void);
WIN_IMPORT BOOL WINAPI TlsFree(DWORD slot);
// Null for a thread that has stored nothing in the slot, which WatchBoxActivation tests for.
WIN_IMPORT void* WINAPI TlsGetValue(DWORD slot);
WIN_IMPORT BOOL WINAPI TlsSetValue(DWORD slot, void* value);
WIN_IMPORT void WINAPI OutputDebugStringA(const char* text);
WIN_IMPORT void WINAPI SetLastError(DWORD code);
WIN_IMPORT DWORD WINAPI GetLastError(void);
WIN_IMPORT DWORD WINAPI GetCurrentThreadId(void);

// USER32
WIN_IMPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, char* buffer, int size);
WIN_IMPORT int WINAPI MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
WIN_IMPORT HHOOK WINAPI SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE module, DWORD thread);
WIN_IMPORT BOOL WINAPI UnhookWindowsHookEx(HHOOK hook);
WIN_IMPORT LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
WIN_IMPORT uintptr_t WINAPI SetTimer(HWND window, uintptr_t id, UINT milliseconds, TIMERPROC proc);
WIN_IMPORT BOOL WINAPI KillTimer(HWND window, uintptr_t id);
WIN_IMPORT BOOL WINAPI SetForegroundWindow(HWND window);

// ADVAPI32
WIN_IMPORT LONG WINAPI RegOpenKeyA(HKEY parent, const char* path, HKEY* key);
WIN_IMPORT LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD size);
// size is the buffer's capacity on entry and the value's byte count on return.
WIN_IMPORT LONG WINAPI RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                        BYTE* data, DWORD* size);
WIN_IMPORT LONG WINAPI RegCloseKey(HKEY key);

// WINSPOOL.DRV
WIN_IMPORT BOOL WINAPI OpenPrinterA(char* name, HANDLE* printer, void* defaults);
WIN_IMPORT BOOL WINAPI GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size,
                                   DWORD* needed);
WIN_IMPORT BOOL WINAPI SetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD command);
WIN_IMPORT BOOL WINAPI ClosePrinter(HANDLE printer);

}  // extern "C"
