// What the jobs share: configuration operands, reading an existing
// configuration, writing one with the shared write-failure message.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvell_jobs.h"
#include "tarvell_texts.h"
#include "vxllog.h"

configOperand split_operand(char *operand) {
  char *colon = strchr(operand, ':');
  if (!colon) return {nullptr, operand};
  *colon = '\0';
  if (!*operand) return {nullptr, colon + 1};
  cfgOtherUser = 1;
  return {operand, colon + 1};
}

VexalConfig *read_existing(const configOperand &config) {
  if (!VexalConfigExists(config.user, config.name)) {
    tarvell_say(stderr, tarvellText::DOESNT_EXIST, "%s", config.name);
    fputc('\n', stderr);
    return nullptr;
  }
  VexalConfig *c = VexalConfigRead(config.user, config.name);
  if (!c) {
    tarvell_say(stderr, tarvellText::READ_ERROR);
    if (logFile && dbgEnable) {
      debug_printf("Error in %s at %d:", "vxlconfig", __LINE__);
      debug_printf("Can't read configuration.\n");
    }
  }
  return c;
}

int write_config(const char *name, const VexalConfig *config) {
  int code = VexalConfigWrite(name, config, 1);
  if (code == CFG_NO_ERROR) return 0;
  int saved_errno = errno;
  tarvell_say(stderr, tarvellText::CANT_WRITE, "%s", name);
  if (code != CFG_SYSERR)
    fprintf(stderr, "%s\n", VexalConfigErrorText(code));
  else if (saved_errno != 0)
    fprintf(stderr, "%s\n", strerror(saved_errno));
  else
    tarvell_say(stderr, tarvellText::WRITE_ERROR);
  return 1;
}
