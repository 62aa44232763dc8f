// addtarvell old [copyto] new, deltarvell config, listtarvell.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvell_jobs.h"
#include "tarvell_texts.h"
#include "vxllog.h"

namespace {

constexpr size_t ANSWER_MAX = 15;  // longest answer compared with the words

enum class answer { yes, no, end };

// Asks until the answer is the yes or the no word; end of input ends the asking.
// Only the line's newline is dropped; a longer line is a wrong answer.
answer ask(const char *name) {
  const char *yes = tarvell_word(tarvellText::YES_WORD);
  const char *no = tarvell_word(tarvellText::NO_WORD);
  char *line = nullptr;
  size_t size = 0;
  answer result = answer::end;
  for (;;) {
    tarvell_say(stdout, tarvellText::CONFIRM, "%s", name);
    fflush(stdout);
    ssize_t n = getline(&line, &size, stdin);
    if (n < 0) break;
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (static_cast<size_t>(n) <= ANSWER_MAX && strcmp(line, yes) == 0) {
      result = answer::yes;
      break;
    }
    if (static_cast<size_t>(n) <= ANSWER_MAX && strcmp(line, no) == 0) {
      result = answer::no;
      break;
    }
    tarvell_say(stdout, tarvellText::RESPONSE, "%s%s", yes, no);
  }
  free(line);
  return result;
}

}  // namespace

int tarvell_add_job(int argc, char **argv) {
  if ((argc != 3 && argc != 4) ||
      (argc == 4 && strcmp(argv[2], tarvell_word(tarvellText::COPYTO_WORD)) != 0)) {
    tarvell_say(stderr, tarvellText::ADD_USAGE);
    return 1;
  }
  const char *target = argv[argc - 1];
  if (VexalConfigExists(nullptr, target)) {
    tarvell_say(stderr, tarvellText::ALREADY_EXISTS, "%s", target);
    return 1;
  }
  configOperand source = split_operand(argv[1]);
  if (!VexalConfigExists(source.user, source.name)) {
    tarvell_say(stderr, tarvellText::DOESNT_EXIST, "%s", source.name);
    fputc('\n', stderr);
    return 1;
  }
  VexalConfig *c = VexalConfigRead(source.user, source.name);
  if (!c) return 1;
  int result = write_config(target, c);
  VexalConfigFree(c);
  return result;
}

int tarvell_delete_job(int argc, char **argv) {
  if (argc != 2) {
    tarvell_say(stderr, tarvellText::DEL_USAGE);
    return 1;
  }
  const char *name = argv[1];
  if (!VexalConfigExists(nullptr, name)) {
    tarvell_say(stderr, tarvellText::DOESNT_EXIST, "%s", name);
    fputc('\n', stderr);
    return 1;
  }
  if (strcmp(name, "dos") == 0 || strcmp(name, "win") == 0) {
    if (logFile && dbgEnable) {
      debug_printf("Error in %s at %d:", __FILE_NAME__, __LINE__);
      debug_printf("Not allowed to delete %s\n", name);
    }
    fprintf(stderr, "%s\n", VexalConfigErrorText(CFG_NOT_DEL));
    return 1;
  }
  switch (ask(name)) {
    case answer::end:
      return 1;
    case answer::no:
      tarvell_say(stdout, tarvellText::NOT_DELETED, "%s", name);
      return 0;
    case answer::yes:
      break;
  }
  int code = VexalConfigDelete(name);
  int saved_errno = errno;
  if (code == CFG_NO_ERROR) {
    tarvell_say(stdout, tarvellText::DELETED, "%s", name);
  } else if (code == CFG_SYSERR) {
    tarvell_say(stderr, tarvellText::CANT_DELETE, "%s", name);
    fprintf(stderr, "%s\n", strerror(saved_errno));
  } else {
    fprintf(stderr, "%s\n", VexalConfigErrorText(code));
  }
  return 0;
}

int tarvell_list_job(int argc, char **) {
  if (argc != 1) {
    tarvell_say(stderr, tarvellText::LIST_USAGE);
    return 1;
  }
  char **names = nullptr;
  int count = 0;
  if (VexalConfigList(&names, &count) != CFG_NO_ERROR) {
    tarvell_say(stderr, tarvellText::LIST_ERROR);
    return 1;
  }
  if (count == 0) tarvell_say(stderr, tarvellText::NOLIST);
  for (int i = 0; i < count; ++i) printf("%s\n", names[i]);
  freeStringArray(names, count);
  return 0;
}
