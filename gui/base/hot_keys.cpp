/*
 * Converts between a key text and a key name with modifier masks. storeState splits the text into
 * words, collects modifiers in two parallel masks and keeps the last other word as the key;
 * hotKeyText goes back from the scan-code mask. Both directions use the one modifier table, so a
 * new modifier needs a row there and a place in the order list of hotKeyText.
 */
#include "hot_keys.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "vxllog.h"

namespace {

struct Modifier {
  const char *word;
  uint32_t x;
  uint32_t scan;
};
// The first matching row wins.
constexpr Modifier kModifiers[] = {
    {"alt", HOTKEY_X_ALT, HOTKEY_SCAN_ALT},
    {"shift", HOTKEY_X_SHIFT, HOTKEY_SCAN_SHIFT},
    {"ctrl", HOTKEY_X_CTRL, HOTKEY_SCAN_CTRL},
};

bool logging() { return logFile && dbgEnable; }

// The row whose word the text begins, ignoring case (two characters at least).
const Modifier *modifierOf(const std::string &word) {
  // A single letter must stay a key: "s" is the key s, while "sh" is shift.
  if (word.size() < 2) return nullptr;
  for (const Modifier &m : kModifiers)
    if (word.size() <= strlen(m.word) && strncasecmp(word.c_str(), m.word, word.size()) == 0) return &m;
  return nullptr;
}

void setKeyName(hotKeyState *state, const std::string &key) {
  snprintf(state->keyname, sizeof state->keyname, "%s", key.c_str());
}

}  // namespace

int storeState(hotKeyState *state, const char *text, const char *name) {
  *state = {};
  snprintf(state->name, sizeof state->name, "%s", name ? name : "");
  if (logging()) debug_printf("%s:%s\n", state->name, text ? text : "");
  if (!text) return -1;
  // This limit also means that no word can be cut off when it is copied into keyname.
  if (strlen(text) > static_cast<size_t>(HOTKEY_TEXT_MAX)) {
    if (logging()) debug_printf("string too long\n");
    return -1;
  }
  std::string words(text);
  // With one separator left, "<ctrl>F5" becomes "-ctrl-F5"; the empty word in front is skipped
  // below.
  for (char &c : words)
    if (c == ' ' || c == '<' || c == '>') c = '-';
  size_t start = 0;
  while (start <= words.size()) {
    size_t end = words.find('-', start);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (word.size() == 1) {
      setKeyName(state, std::string(1, static_cast<char>(tolower(static_cast<unsigned char>(word[0])))));
    } else if (const Modifier *m = modifierOf(word)) {
      state->keyXstate |= m->x;
      state->keyscanstate |= m->scan;
    } else {
      if (logging()) debug_printf("%s:About to verify keysym name %s\n", state->name, word.c_str());
      setKeyName(state, word);
    }
  }
  // On this failure the record keeps what was parsed: "ctrl alt" returns -1 with both modifiers
  // set in the masks.
  if (!state->keyname[0]) {
    if (logging()) debug_printf("No key def\n");
    return -1;
  }
  if (logging())
    debug_printf("%s: keyname='%s' keyXstate=%x, keyscanstate=%x\n", state->name, state->keyname,
                 state->keyXstate, state->keyscanstate);
  return 0;
}

const char *modifierName(uint32_t scan_bit) {
  for (const Modifier &m : kModifiers)
    if (m.scan == scan_bit) return m.word;
  return nullptr;
}

std::string hotKeyText(uint32_t scan_mask, const char *keyname) {
  std::string text;
  // Each bit listed here has a table row, so modifierName gives no nullptr. Mask 0x5 with "F12"
  // gives "ctrl shift F12".
  for (uint32_t bit : {HOTKEY_SCAN_CTRL, HOTKEY_SCAN_ALT, HOTKEY_SCAN_SHIFT})
    if (scan_mask & bit) text += std::string(modifierName(bit)) + " ";
  return text + (keyname ? keyname : "");
}
