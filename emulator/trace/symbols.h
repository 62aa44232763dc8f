// The symbol table for guest addresses (filled through the kernel-debugger
// interface, cleared when paging is switched off): 500 entries of a name
// (an allocated copy, below 64 characters), an offset, a selector and an
// extra word.
#pragma once

#include <stdint.h>

constexpr uint32_t EM_SYMBOLS = 500;
constexpr uint32_t EM_SYMBOL_NAME_LIMIT = 64;  // names this long or longer are refused

// Adds a symbol; refuses (with its line, the table unchanged) a full table, a
// name of 64 characters or more and a failed allocation. True when added.
bool emAddSym(const char* name, uint32_t offset, uint16_t selector, uint16_t extra);
// The symbol at selector:offset: its name on an exact match, else the
// closest symbol of the selector below the offset as "%s(%x)+%x" (name,
// extra, distance) or, without extra, "%s+%x"; null when there is none. The
// text stays valid until the next lookup.
const char* emSymbolLookup(uint16_t selector, uint32_t offset);
// Frees every name and empties the table.
void emClearSymbols();
uint32_t emSymbolCount();
