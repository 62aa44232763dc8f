// Log stream of a program.
//
// A program calls log_setup once with the name of its log setting; the setting's
// value (the log specification) chooses the mask and the file. The program owns
// the globals below; the libraries use them too.
#pragma once

#include <cstdint>
#include <cstdio>

// Program-wide globals that every program defines.
extern const char *progName;   // invocation name, "%1" of every message
extern FILE *logFile;          // open log stream, nullptr while logging is off
extern uint32_t dbgEnable;     // log mask, 0 while logging is off

// Mask bit of the libraries' own trace lines.
constexpr uint32_t LOG_LIB_TRACE = 0x1000;
// Longest log file name (the name field holds one more byte).
constexpr int LOG_NAME_MAX = 64;
// Setting with the rotation limit in bytes (decimal).
constexpr const char LOG_MAX_SIZE_SETTING[] = "VEXAL_MAX_LOG_SIZE";

using logChangeCallback = void (*)(int on);

struct logState {
  FILE **stream_var;
  uint32_t *mask_var;
  uint32_t save_log_mask;
  char save_file_name[LOG_NAME_MAX + 1];  // empty: standard error
  int32_t max_log_size;                   // -1: no limit
  logChangeCallback log_change_callback;
  const char *save_prog_name;
  int open_count;  // opens of the file in this process
};

// Sets the log up from `setting`; with the setting absent the log stays off.
void log_setup(const char *setting, const char *default_file, uint32_t default_mask,
               FILE **stream_var, uint32_t *mask_var, logChangeCallback callback,
               const char *prog_name);
// Parses the log specification of `setting` into name_buf (name_size bytes) and
// *mask_out; *later_out is set when logging is to wait for log_toggle_onoff.
void log_parse(const char *setting, const char *default_file, uint32_t default_mask,
               char *name_buf, int name_size, uint32_t *mask_out, int *later_out);
void log_on();
void log_off();
void log_toggle_onoff();
// Flushes, and moves the file to ".bak" once it is larger than the limit.
void log_flush();
// Address of the program's stream variable; nullptr before log_setup.
FILE **log_get_fpp();

// Writes to the log whenever a stream is open; the mask is not tested.
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text as catalogue message "SERIOUS" on standard error.
void print_serious(const char *text);
// The text as fatal catalogue message "FATAL"; does not return.
[[noreturn]] void print_fatal(const char *text);
