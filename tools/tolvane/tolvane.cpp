// tolvane: adds, replaces, deletes, lists and prints the device tokens of a class
// in the system-wide token database. Exit status 0, or 1 on any error.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tolvane_commands.h"
#include "tolvane_texts.h"
#include "vxllog.h"

const char *progName = "tolvane";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

// A class word as typed on the command line, with the number passed to the token library for that
// class; com1, for example, goes on as 1.
struct classEntry {
  const char *word;
  int index;
};
constexpr classEntry CLASSES[] = {
    {"printer", 0}, {"com1", 1}, {"com2", 2}, {"custom", 3}, {"dosdrive", 4}, {"mouse", 5}, {"ems", 6},
};

// The commands, in the order their words are compared.
enum class command { ADD, DELETE, LIST, UPDATE, PRINTDEF };
// Holds a text id instead of a string, because the word itself is read from the loaded texts at
// run time.
struct commandEntry {
  tolvaneText word;
  command which;
};
constexpr commandEntry COMMANDS[] = {
    {tolvaneText::ADD_WORD, command::ADD},
    {tolvaneText::DELETE_WORD, command::DELETE},
    {tolvaneText::LIST_WORD, command::LIST},
    {tolvaneText::UPDATE_WORD, command::UPDATE},
    {tolvaneText::PRINTDEF_WORD, command::PRINTDEF},
};

const classEntry *find_class(const char *word) {
  for (const classEntry &c : CLASSES)
    if (strcmp(word, c.word) == 0) return &c;
  return nullptr;
}

int run(command which, const commandArgs &args) {
  switch (which) {
  case command::ADD: return tolvane_add(args, 0);
  case command::UPDATE: return tolvane_add(args, 1);
  case command::DELETE: return tolvane_delete(args);
  case command::LIST: return tolvane_list(args);
  case command::PRINTDEF: return tolvane_printdef(args);
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 0) progName = argv[0];
  log_setup("TOLVANE_LOG", "tolvane.log", 0x1000, &logFile, &dbgEnable, nullptr, progName);
  tolvane_load_texts();
  // Guards the reads of argv[1] and argv[2] below; the texts are loaded first so that the usage
  // message is available.
  if (argc < 3) {
    tolvane_say(stderr, tolvaneText::USAGE);
    return 1;
  }
  const classEntry *devclass = find_class(argv[1]);
  if (!devclass) {
    tolvane_say(stderr, tolvaneText::CLASS);
    fputc('\t', stderr);
    for (const classEntry &c : CLASSES) fprintf(stderr, "%s%s", &c == CLASSES ? "" : ", ", c.word);
    fputc('\n', stderr);
    return 1;
  }
  for (const commandEntry &c : COMMANDS) {
    if (strcmp(argv[2], tolvane_word(c.word)) != 0) continue;
    // Skips program, class and command: with "tolvane com1 list abc" argc is 4, so count is 1 and
    // operand[0] is "abc".
    int status = run(c.which, {devclass->index, devclass->word, argc - 3, argv + 3});
    // A listing may still sit in the stdio buffer, so a failed write, such as on a full disk,
    // shows up here and turns success into 1.
    if (fflush(stdout) != 0) status = 1;
    return status;
  }
  tolvane_say(stderr, tolvaneText::USAGE);
  return 1;
}
