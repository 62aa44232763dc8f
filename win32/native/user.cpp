// USER32 stand-ins: string resources, message boxes, CBT hooks and timers.
// A box "shows" by activating under the thread's CBT hook, letting each of its
// timers fire once, and closing with IDOK.
#include <string.h>

#include <map>

#include "layer_parts.h"
#include "native_layer.h"

namespace {
// Serves string resources from a map and plays message boxes through without waiting. MessageBoxA
// records the box, calls the hooks, then calls the timers set on the box window before it returns.
// Successful hook and timer calls and foreground requests are logged in call order, so a test can
// compare the whole sequence.
enum : int { IDOK = 1 };
enum : UINT { WM_TIMER = 0x113 };

struct Timer {
  uintptr_t id;
  TIMERPROC proc;
};

std::map<UINT, std::string> resources;
std::vector<LayerMessageBox> boxes;
std::vector<std::string> events;
std::map<HHOOK, HOOKPROC> hooks;
std::map<HWND, std::vector<Timer>> timers;
uintptr_t nextHook = 0x4000;
// All boxes share this handle, so a timer set on it by a hook is found by MessageBoxA.
HWND const boxWindow = reinterpret_cast<HWND>(0xB0C5);
}  // namespace

void user_reset() {
  LayerLock lock;
  resources.clear();
  boxes.clear();
  events.clear();
  hooks.clear();
  timers.clear();
}

void layer_set_string_resource(UINT id, const std::string& text) { resources[id] = text; }
const std::vector<LayerMessageBox>& layer_message_boxes() { return boxes; }
const std::vector<std::string>& layer_user_events() { return events; }
HWND layer_box_window() { return boxWindow; }

extern "C" {

int WINAPI LoadStringA(HINSTANCE, UINT id, char* buffer, int size) {
  LayerLock lock;
  auto it = resources.find(id);
  if (it == resources.end() || size <= 0) return 0;
  size_t n = it->second.size();
  // Cuts the text to leave room for the terminator: with size 21, a text of 200 characters is
  // returned as 20.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int WINAPI MessageBoxA(HWND owner, const char* text, const char* caption, UINT style) {
  LayerLock lock;
  boxes.push_back({owner, text, caption, style});
  // A hook may remove itself while it runs, which would invalidate an iterator over the live map,
  // so the loop walks a copy.
  std::map<HHOOK, HOOKPROC> active = hooks;
  for (auto& hook : active) hook.second(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(boxWindow), 0);
  // Taken after the hooks have run, so that timers they set are included. It is a copy because a
  // timer procedure may change the list; a timer added by one does not fire for this box.
  std::vector<Timer> pending = timers[boxWindow];
  for (const Timer& t : pending) t.proc(boxWindow, WM_TIMER, t.id, 0);
  return IDOK;
}

HHOOK WINAPI SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE, DWORD thread) {
  LayerLock lock;
  // Hooks of another kind or for another thread get null and leave no event.
  if (kind != WH_CBT || thread != GetCurrentThreadId()) return nullptr;
  HHOOK hook = reinterpret_cast<HHOOK>(nextHook++);
  hooks[hook] = proc;
  events.push_back("SetWindowsHookExA");
  return hook;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
  LayerLock lock;
  if (hooks.erase(hook) == 0) return FALSE;
  events.push_back("UnhookWindowsHookEx");
  return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

uintptr_t WINAPI SetTimer(HWND window, uintptr_t id, UINT milliseconds, TIMERPROC proc) {
  LayerLock lock;
  timers[window].push_back({id, proc});
  events.push_back("SetTimer " + std::to_string(milliseconds));
  return id;
}

BOOL WINAPI KillTimer(HWND window, uintptr_t id) {
  LayerLock lock;
  std::vector<Timer>& list = timers[window];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      events.push_back("KillTimer");
      return TRUE;
    }
  }
  return FALSE;
}

BOOL WINAPI SetForegroundWindow(HWND window) {
  LayerLock lock;
  events.push_back(window == boxWindow ? "SetForegroundWindow" : "SetForegroundWindow other");
  return TRUE;
}

}  // extern "C"
