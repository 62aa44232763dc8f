// keyterm's process-wide state: its arguments, its parent, and the log.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct keytermState {
  int vm_id = 0;        // the session's VM id ("v86pid")
  int kbd_fd = -1;      // the keyboard node
  pid_t crt_pid = 0;    // 0: no crt to signal
  char mode = 'a';      // 'a': escape sequences; any other letter: scan codes
  pid_t parent = 0;     // dos
};

extern keytermState kt;

// The KEYTERM_LOG mask bits.
enum : uint32_t {
  KT_LOG_GENERAL = 0x01,
  KT_LOG_BYTES = 0x02,            // every byte read, queued and written
  KT_LOG_TABLE_DUMP = 0x06,       // the mask that, exactly, dumps the key tables
  KT_LOG_ANY = 0xFFFFFFFF,
};

// Writes to the log when logging is on and the mask meets the log mask.
void kt_log(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
