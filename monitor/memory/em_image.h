// The emulator image: found, checked and mapped at its fixed address in the
// virtual machine process, its parameter block filled before the first entry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "em_interface.h"  // emheader, em_params: one definition with the emulator's

struct EmImage {
  emheader hdr;
  em_params params;
};
static_assert(sizeof(EmImage) == 296, "header and parameter block are 296 bytes");

constexpr uint32_t EM_AREA_END = 0xC0000000;

enum EmResult { EM_OK = 0, EM_UNREADABLE = -1, EM_REFUSED = -2 };

// Opens and checks the image: a regular file of the owner, writable by nobody
// else, ELF i386 with one loadable segment at the load address whose header
// fields fit the segment and the file. *out gets the header and its address.
EmResult em_read_image(const char *path, uid_t owner, EmImage *out, uint32_t *hdr_vaddr);
// Maps the file's segment at load and zero pages up to totsize.
int em_map(const char *path, uint32_t load, uint32_t mapsize, uint32_t totsize, bool fatal);
// The emulator's default log below home, or "/tmp/em.log" when it would not
// fit the block's path field.
std::string em_default_log(const char *home);
// The loader's fields of the parameter block.
void em_fill_params(em_params *p, int sysfd, const char *swap_path);
// Checks, maps and registers the emulator (SETUP_EM) and fills its block:
// 0, or -1 when the file cannot be read (the start goes on without it).
int em_load_image(const char *path, const char *swap_path);
