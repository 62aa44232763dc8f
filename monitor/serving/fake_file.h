// The fake AUTOEXEC.BAT that the session serves from memory: one batch line
// that calls the session's generated AUTOEXEC on the personal drive.
#pragma once

#include <sys/stat.h>

#include <string>

#include "request/qpx_packet.h"

// Requests of the file server's dispatcher on the fake file (as the file
// server declares them).
int fake_open(qpx_packet *reply);
void fake_search(qpx_packet *reply);
void fake_read(int desc, int count, long offset, qpx_packet *reply);
void fake_lseek(int desc, long offset, qpx_packet *reply);
void fake_close(int desc, qpx_packet *reply);

// The file server's descriptor table as the fake file uses it: enter an entry
// (uDesc, path, mode, share, status, DOS pid, flags: add_file) and free it
// (delete_file). Bound by the server loop; unbound, fake_open refuses.
struct FakeDescTable {
  int (*enter)(int uDesc, const char *path, int mode, int share, const struct stat *st, int dosPid,
               int flags);
  void (*drop)(int vDesc);
};
void fake_file_bind(const FakeDescTable *table);

// add_file's flag of an entry kept out of the shared lock tables.
constexpr int FAKE_ADD_NOREG = 0x1;
constexpr int FAKE_FILE_INODE = 672;

// The text served: the DOS AUTOEXEC line while a generated AUTOEXEC exists,
// else empty.
std::string fake_file_text();
