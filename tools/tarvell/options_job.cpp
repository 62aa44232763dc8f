// tarvell config list [option[,option...]] | set key=value | delete customdev=value
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvell_jobs.h"
#include "tarvell_texts.h"

namespace {

int list_options(char *config_operand, char *options) {
  VexalConfig *c = read_existing(split_operand(config_operand));
  if (!c) return 1;
  if (!options) {
    if (OutputAll(stdout, c) != 0) tarvell_say(stderr, tarvellText::WRITE_ERROR);
  } else {
    char *rest = options;
    while (char *option = strsep(&rest, ",")) {
      fflush(stdout);  // each option's line before its complaint
      int r = OutputOne(stdout, c, option);
      if (r == CFG_PARSE_VARIABLE) {
        fflush(stdout);
        tarvell_say(stderr, tarvellText::BAD_OPTION, "%s", option);
      } else if (r != 0) {
        tarvell_say(stderr, tarvellText::WRITE_ERROR);
      }
    }
  }
  VexalConfigFree(c);
  return 0;
}

int set_option(const char *name, char *setting) {
  VexalConfig *c = read_existing({nullptr, name});
  if (!c) return 1;
  int item = 0;
  int code = InputLine(c, setting, &item);
  int result;
  if (code != 0) {
    fprintf(stderr, "%s\n", VexalConfigErrorText(code));
    result = 1;
  } else {
    result = write_config(name, c);
  }
  VexalConfigFree(c);
  return result;
}

// Removes every entry equal to value; the number removed, or -1 out of memory.
int remove_custom_devices(VexalConfig *c, const char *value) {
  int equal = 0;
  for (int i = 0; i < c->customdevcount; ++i)
    if (c->customdev[i] && strcmp(c->customdev[i], value) == 0) ++equal;
  if (equal == 0) return 0;
  int left = c->customdevcount - equal;
  char **list = nullptr;
  if (left > 0) {
    list = static_cast<char **>(malloc(static_cast<size_t>(left) * sizeof(char *)));
    if (!list) return -1;
  }
  int kept = 0;
  for (int i = 0; i < c->customdevcount; ++i) {
    if (c->customdev[i] && strcmp(c->customdev[i], value) == 0)
      free(c->customdev[i]);
    else
      list[kept++] = c->customdev[i];
  }
  free(c->customdev);
  c->customdev = list;
  c->customdevcount = left;
  return equal;
}

int delete_custom_device(const char *name, char *operand) {
  VexalConfig *c = read_existing({nullptr, name});
  if (!c) return 1;
  int result = 1;
  char *equals = strchr(operand, '=');
  if (equals) *equals = '\0';
  char *value = equals ? trim_blanks(equals + 1) : nullptr;
  if (strcmp(operand, "customdev") != 0) {
    tarvell_say(stderr, tarvellText::DEL_OPT_ERROR);
  } else if (!value || !*value) {
    tarvell_say(stderr, tarvellText::DEL_VALUE_ERROR);
  } else {
    int removed = remove_custom_devices(c, value);
    if (removed == 0)
      tarvell_say(stderr, tarvellText::DEL_NOT_FOUND, "%s%s", value, name);
    else if (removed < 0)
      fprintf(stderr, "%s\n", tarvell_word(tarvellText::MEMORY));
    else
      result = write_config(name, c);
  }
  VexalConfigFree(c);
  return result;
}

}  // namespace

int tarvell_options_job(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    tarvell_say(stderr, tarvellText::USAGE);
    return 1;
  }
  const char *command = argv[2];
  char *operand = argc == 4 ? argv[3] : nullptr;
  if (strcmp(command, tarvell_word(tarvellText::LIST_WORD)) == 0)
    return list_options(argv[1], operand);
  bool set = strcmp(command, tarvell_word(tarvellText::SET_WORD)) == 0;
  bool del = strcmp(command, tarvell_word(tarvellText::DELETE_WORD)) == 0;
  if (!operand || !(set || del)) {
    tarvell_say(stderr, tarvellText::USAGE);
    return 1;
  }
  return set ? set_option(argv[1], operand) : delete_custom_device(argv[1], operand);
}
