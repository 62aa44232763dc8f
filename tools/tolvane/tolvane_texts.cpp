/*
 * Keeps the tool's messages and command words in one table of catalogue tokens, built-in defaults
 * and size limits. Loading walks the table and puts each text in the row of a static array that
 * its id selects; lookups and formatted output then read that row. Loading therefore has to come
 * first: until then every row is an empty string.
 */
#include "tolvane_texts.h"

#include <cstdarg>

#include "tooltexts.h"

namespace {

constexpr int WORD_SIZE = 40;   // command words
constexpr int TEXT_SIZE = TOOL_TEXT_SIZE;  // texts, before and after formatting

struct textEntry {
  const char *token;
  const char *default_text;
  // Limit handed to the loader; it may be below the row width, as 40 is for command words.
  int size;
  tolvaneText id;
};

constexpr textEntry TEXTS[] = {
    {"ADM_USAGE_CMD",
     "Usage: tolvane class add token:file:full name\n"
     "       tolvane class delete token\n"
     "       tolvane class list [token]\n"
     "       tolvane class update token:file:full name\n"
     "       tolvane class printdef token\n",
     TEXT_SIZE, tolvaneText::USAGE},
    {"ADM_CLASS_MSG", "Error: allowable classes are:\n", TEXT_SIZE, tolvaneText::CLASS},
    {"ADM_PERMISSION_MSG", "You have to be root to modify the Vexal administration.\n",
     TEXT_SIZE, tolvaneText::PERMISSION},
    {"ADM_BAD_TOKEN_DEF_MSG", "The token definition must be in the form \"token:file:name\".\n",
     TEXT_SIZE, tolvaneText::BAD_TOKEN_DEF},
    {"ADM_ADD_STR", "add", WORD_SIZE, tolvaneText::ADD_WORD},
    {"ADM_DELETE_STR", "delete", WORD_SIZE, tolvaneText::DELETE_WORD},
    {"ADM_LIST_STR", "list", WORD_SIZE, tolvaneText::LIST_WORD},
    {"ADM_UPDATE_STR", "update", WORD_SIZE, tolvaneText::UPDATE_WORD},
    {"ADM_PRINTDEF_STR", "printdef", WORD_SIZE, tolvaneText::PRINTDEF_WORD},
    {"ADM_CANT_READ_MSG", "Can't read \"%1\": %2.\n", TEXT_SIZE, tolvaneText::CANT_READ},
    {"ADM_NO_CLASS_ENTRIES_MSG", "No entries for class \"%1\" found.\n",
     TEXT_SIZE, tolvaneText::NO_CLASS_ENTRIES},
};
constexpr int TEXT_COUNT = static_cast<int>(tolvaneText::COUNT);
// Checks the number of entries only; their order is free, because each carries the id that selects
// its row.
static_assert(sizeof TEXTS / sizeof TEXTS[0] == TEXT_COUNT, "one entry per text");

char loaded[TEXT_COUNT][TEXT_SIZE];

}  // namespace

void tolvane_load_texts() {
  for (const textEntry &t : TEXTS) tool_load_text(t.token, t.default_text, loaded[static_cast<int>(t.id)], t.size);
}

const char *tolvane_word(tolvaneText id) { return loaded[static_cast<int>(id)]; }

// types is the last named parameter, so the variable arguments start right after it; the default
// "" describes a call with none.
void tolvane_say(FILE *stream, tolvaneText id, const char *types, ...) {
  va_list args;
  va_start(args, types);
  tool_vsay(stream, tolvane_word(id), types, args);
  va_end(args);
}
