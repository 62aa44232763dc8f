// The DOS environment block and the COMMAND.COM command tail of the guest.
#pragma once

#include <cstdint>
#include <string>

constexpr int DOS_ENV_SIZE = 1024;
constexpr int DOS_TAIL_MAX = 126;  // characters before the CR

extern uint8_t dos_env[DOS_ENV_SIZE];
extern int dos_env_len;
extern uint8_t dos_cmdtail[DOS_TAIL_MAX + 2];
extern int dos_cmdtail_len;  // characters + 2
extern uint16_t lpt_timeouts[3];

void dos_env_clear();
// Appends "name=value" and its NUL; fatal when it does not fit.
void dos_env_add(const char *name, const std::string &value);
void dos_env_add_path(const std::string &value);
// The entries from LANG on and the two closing zero bytes.
void dos_env_finish();
// The language name of the LANG entry, empty when none.
std::string dos_lang_name();

void build_cmdtail(int env_size, bool autoexec, bool no_command, const std::string &extra,
                   const std::string &cmdline);
