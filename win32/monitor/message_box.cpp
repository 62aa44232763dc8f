// Message boxes that come back to the foreground every 15 seconds until closed.
#include "monitor.h"
#include "text.h"

enum : UINT { TEXT_CHARS = 120, CAPTION_CHARS = 20, FOREGROUND_MS = 15000 };
enum : uintptr_t { FOREGROUND_TIMER_ID = 1 };

// Per-thread state of the box being shown, reached through the TLS slot.
struct BoxWatch {
  HHOOK hook;
  HWND box;
  uintptr_t timer;
};

static void CALLBACK BringBoxForward(HWND window, UINT, uintptr_t, DWORD) {
  SetForegroundWindow(window);
}

static LRESULT CALLBACK WatchBoxActivation(int code, WPARAM wParam, LPARAM lParam) {
  BoxWatch* watch = static_cast<BoxWatch*>(TlsGetValue(g_monitor.tlsSlot));
  // Copied first, because watch->hook is cleared below while CallNextHookEx still gets the handle.
  HHOOK hook = watch != nullptr ? watch->hook : nullptr;
  // Only the first activation counts: removing the hook keeps later ones from replacing the window
  // and starting another timer.
  if (watch != nullptr && hook != nullptr && code == HCBT_ACTIVATE) {
    UnhookWindowsHookEx(hook);
    watch->hook = nullptr;
    watch->box = reinterpret_cast<HWND>(wParam);
    watch->timer = SetTimer(watch->box, FOREGROUND_TIMER_ID, FOREGROUND_MS, BringBoxForward);
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

int PortMessageBox(HWND window, UINT style, UINT captionId, UINT textId, ...) {
  char format[TEXT_CHARS + 1];
  char caption[CAPTION_CHARS + 1];
  // A missing string becomes an empty one, so the formatting below still has a terminated format.
  if (LoadStringA(g_monitor.module, textId, format, sizeof format) <= 0) format[0] = '\0';
  if (LoadStringA(g_monitor.module, captionId, caption, sizeof caption) <= 0) caption[0] = '\0';

  char text[2 * TEXT_CHARS];
  TextBuilder tb;
  tb_start(&tb, text, sizeof text);
  va_list args;
  va_start(args, textId);
  tb_vformat(&tb, format, args);
  va_end(args);
  tb_append_char(&tb, '\n');

  // Without a slot the hook could not find its state; system-modal boxes are shown unwatched as
  // well.
  if ((style & MB_SYSTEMMODAL) || g_monitor.tlsSlot == TLS_OUT_OF_INDEXES)
    return MessageBoxA(window, text, caption, style);

  BoxWatch watch = {};
  watch.hook = SetWindowsHookExA(WH_CBT, WatchBoxActivation, nullptr, GetCurrentThreadId());
  // The slot points at a local variable, so it must be set before the box opens and cleared before
  // this function returns.
  TlsSetValue(g_monitor.tlsSlot, &watch);
  int result = MessageBoxA(window, text, caption, style);
  // Still set only if no activation was handled; then there is no timer either.
  if (watch.hook != nullptr) UnhookWindowsHookEx(watch.hook);
  if (watch.timer != 0) KillTimer(watch.box, watch.timer);
  TlsSetValue(g_monitor.tlsSlot, nullptr);
  return result;
}
