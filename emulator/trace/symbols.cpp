/*
 * Keeps symbols in a fixed array in order of arrival, where the first used entries own their
 * allocated names. Lookup scans them in turn and returns either a stored name or text built in one
 * shared buffer, so both pointers can go stale: the name at emClearSymbols, the text at the next
 * inexact lookup.
 */
#include "symbols.h"

#include "runtime/emlog.h"
#include "runtime/format.h"
#include "runtime/malloc.h"
#include "runtime/strings.h"

namespace {

struct Symbol {
  char* name;
  uint32_t offset;
  uint16_t selector;
  uint16_t extra;
};

Symbol table[EM_SYMBOLS];
uint32_t used;
// The longest text is 63 name characters, 7 for "(ffff)+", 8 distance digits and the NUL: 79 of 88
// bytes.
char lookup_text[EM_SYMBOL_NAME_LIMIT + 24];

}  // namespace

bool emAddSym(const char* name, uint32_t offset, uint16_t selector, uint16_t extra) {
  if (used >= EM_SYMBOLS) {
    emLog("emAddSym: Symbol Table Overflow\n");
    return false;
  }
  const size_t length = emrt::strnlen(name, EM_SYMBOL_NAME_LIMIT);
  if (length >= EM_SYMBOL_NAME_LIMIT) {
    emLog("emAddSym: Symbol Name '%.*s' Too Long\n", int(EM_SYMBOL_NAME_LIMIT), name);
    return false;
  }
  char* copy = static_cast<char*>(emrt::malloc(length + 1));
  if (!copy) {
    emLog("emAddSym: malloc(%d) failed\n", int(length + 1));
    return false;
  }
  emrt::memcpy(copy, name, length);
  copy[length] = 0;
  table[used++] = Symbol{copy, offset, selector, extra};
  return true;
}

const char* emSymbolLookup(uint16_t selector, uint32_t offset) {
  const Symbol* closest = nullptr;
  for (uint32_t i = 0; i < used; ++i) {
    const Symbol& s = table[i];
    if (s.selector != selector || s.offset > offset) continue;
    if (s.offset == offset) return s.name;
    // Strictly greater, so of two symbols at one offset the first added wins.
    if (!closest || s.offset > closest->offset) closest = &s;
  }
  if (!closest) return nullptr;
  const uint32_t distance = offset - closest->offset;
  if (closest->extra)
    emrt::format(lookup_text, sizeof lookup_text, "%s(%x)+%x", closest->name, closest->extra, distance);
  else
    emrt::format(lookup_text, sizeof lookup_text, "%s+%x", closest->name, distance);
  return lookup_text;
}

void emClearSymbols() {
  for (uint32_t i = 0; i < used; ++i) emrt::free(table[i].name);
  used = 0;
}

uint32_t emSymbolCount() { return used; }
