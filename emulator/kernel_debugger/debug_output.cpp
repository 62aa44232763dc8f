/*
 * Writes debugger text to the log in trace builds. Single characters are logged at once and also
 * gathered in one static buffer, which a carriage return or the 256th character logs and empties.
 * Whole strings bypass that buffer.
 */
#include "debug_output.h"

#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"

namespace {

constexpr uint32_t kLineSize = 256, kColumns = 74;
constexpr char kCarriageReturn = '\r', kLineFeed = '\n';

struct LineBuffer {
  char text[kLineSize + 1];
  uint32_t length;
};
LineBuffer line;

void log_line() {
  line.text[line.length] = 0;
  emLog("%s", line.text);
  line.length = 0;
}

}  // namespace

void wdbOutputChar(char c) {
  if (!kTraceBuild) return;
  emLog("%c", c);
  if (c != kCarriageReturn) line.text[line.length++] = c;
  if (c == kCarriageReturn || line.length == kLineSize) log_line();
}

void wdbClearLineBuffer() { line.length = 0; }

void wdbOutputString(const char* text) {
  if (!kTraceBuild) return;
  uint32_t n = uint32_t(emrt::strlen(text));
  if (n && text[n - 1] == kLineFeed) --n;
  if (n && text[n - 1] == kCarriageReturn) --n;
  const char* head = "Dbg:";
  uint32_t at = 0;
  do {
    uint32_t cut = n - at, next = n;
    if (cut > kColumns) {
      cut = kColumns;
      next = at + kColumns;
      // Searches backwards for the last blank or tab. With one at index 70, 70 characters are
      // logged and the next piece starts at 71; with none, the cut stays at 74.
      for (uint32_t i = kColumns; i-- > 0;)
        if (text[at + i] == ' ' || text[at + i] == '\t') {
          cut = i;
          next = at + i + 1;
          break;
        }
    }
    emLog("%s %.*s\n", head, int(cut), text + at);
    head = "   :";
    at = next;
  } while (at < n);
}
