#include "tarvell_texts.h"

#include <cstdarg>

#include "tooltexts.h"

namespace {

constexpr int WORD_SIZE = 40;    // command words
constexpr int ANSWER_SIZE = 16;  // answer words
constexpr int TEXT_SIZE = TOOL_TEXT_SIZE;  // texts, before and after formatting

struct textEntry {
  const char *token;
  const char *default_text;
  int size;
  tarvellText id;
};

constexpr textEntry TEXTS[] = {
    {"CFG_BAD_CMD", "Internal error - unrecognized command.\n", TEXT_SIZE, tarvellText::BAD_CMD},
    {"CFG_WRITE_ERROR", "Internal error - write failed.\n", TEXT_SIZE, tarvellText::WRITE_ERROR},
    {"CFG_READ_ERROR", "Internal error - can't read configuration.\n",
     TEXT_SIZE, tarvellText::READ_ERROR},
    {"CFG_ADD_USAGE_CMD",
     "Usage: addtarvell old-config [copyto] new-config.\n", TEXT_SIZE, tarvellText::ADD_USAGE},
    {"CFG_DEL_USAGE_CMD", "Usage: deltarvell config.\n", TEXT_SIZE, tarvellText::DEL_USAGE},
    {"CFG_LIST_USAGE_CMD", "Usage: listtarvell\n", TEXT_SIZE, tarvellText::LIST_USAGE},
    {"CFG_USAGE_CMD",
     "Usage: tarvell config list option[,option...].\n"
     "       tarvell config set option\n"
     "       tarvell config delete option\n",
     TEXT_SIZE, tarvellText::USAGE},
    {"CFG_DEL_OPT_ERROR", "You can only delete customdev options.\n",
     TEXT_SIZE, tarvellText::DEL_OPT_ERROR},
    {"CFG_DEL_VALUE_ERROR", "You must specify a customdev value.\n",
     TEXT_SIZE, tarvellText::DEL_VALUE_ERROR},
    // The configuration library's text of the same token, printed with a newline.
    {"CFG_MEMORY", "Out of memory.", TEXT_SIZE, tarvellText::MEMORY},
    {"CFG_LIST_ERROR", "Unable to get a list of configurations.\n",
     TEXT_SIZE, tarvellText::LIST_ERROR},
    {"CFG_NOLIST_MSG", "No configurations to list.\n", TEXT_SIZE, tarvellText::NOLIST},
    {"CFG_COPYTO_STR", "copyto", WORD_SIZE, tarvellText::COPYTO_WORD},
    {"CFG_LIST_STR", "list", WORD_SIZE, tarvellText::LIST_WORD},
    {"CFG_SET_STR", "set", WORD_SIZE, tarvellText::SET_WORD},
    {"CFG_DELETE_STR", "delete", WORD_SIZE, tarvellText::DELETE_WORD},
    {"CFG_YES_RESP", "y", ANSWER_SIZE, tarvellText::YES_WORD},
    {"CFG_NO_RESP", "n", ANSWER_SIZE, tarvellText::NO_WORD},
    {"CFG_ALREADY_EXISTS", "Configuration \"%1\" already exists.\n",
     TEXT_SIZE, tarvellText::ALREADY_EXISTS},
    {"CFG_DOESNT_EXIST", "Configuration \"%1\" doesn't exist.",
     TEXT_SIZE, tarvellText::DOESNT_EXIST},
    {"CFG_CANT_WRITE", "Can't write \"%1\".\n", TEXT_SIZE, tarvellText::CANT_WRITE},
    {"CFG_CONFIRM", "Are you sure you want to delete \"%1\"?", TEXT_SIZE, tarvellText::CONFIRM},
    {"CFG_RESPONSE", "Please answer \"%1\" or \"%2\"\n", TEXT_SIZE, tarvellText::RESPONSE},
    {"CFG_DELETED", "Configuration \"%1\" deleted.\n", TEXT_SIZE, tarvellText::DELETED},
    {"CFG_NOT_DELETED", "Configuration \"%1\" not deleted.\n", TEXT_SIZE, tarvellText::NOT_DELETED},
    {"CFG_CANT_DELETE", "Can't delete \"%1\".\n", TEXT_SIZE, tarvellText::CANT_DELETE},
    {"CFG_DEL_NOT_FOUND",
     "Custom device \"%1\" doesn't exist in configuration \"%2\".\n", TEXT_SIZE, tarvellText::DEL_NOT_FOUND},
    {"CFG_BAD_OPTION", "Unrecognized option - \"%1\".\n", TEXT_SIZE, tarvellText::BAD_OPTION},
    {"CFG_BAD_LCONFIG",
     "\nErrors were found in your configuration file\nInvalid setting are shown with the\n"
     "factory defaults settings. Run\n    tarvell \nto change your configuration settings\n",
     TEXT_SIZE, tarvellText::BAD_LCONFIG},
    {"CFG_BAD_CONFIG",
     "\nErrors were found in your configuration file\nInvalid setting have been changed to the\n"
     "factory defaults settings. Run\n    tarvell \nto restore any changes to your "
     "configuration\nwhich may have been lost\n",
     TEXT_SIZE, tarvellText::BAD_CONFIG},
};
constexpr int TEXT_COUNT = static_cast<int>(tarvellText::COUNT);
static_assert(sizeof TEXTS / sizeof TEXTS[0] == TEXT_COUNT, "one entry per text");

char loaded[TEXT_COUNT][TEXT_SIZE];

}  // namespace

void tarvell_load_texts() {
  for (const textEntry &t : TEXTS) tool_load_text(t.token, t.default_text, loaded[static_cast<int>(t.id)], t.size);
}

const char *tarvell_word(tarvellText id) { return loaded[static_cast<int>(id)]; }

void tarvell_say(FILE *stream, tarvellText id, const char *types, ...) {
  va_list args;
  va_start(args, types);
  tool_vsay(stream, tarvell_word(id), types, args);
  va_end(args);
}
