// The emulator image: found, checked and mapped at its fixed address in the
// virtual machine process, its parameter block filled before the first entry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct emheader {
  uint16_t size;     // 24
  uint16_t version;
  uint32_t load;     // load address
  uint32_t mapsize;  // bytes of the segment in the file
  uint32_t totsize;  // bytes mapped at the load address
  uint32_t entry;    // virtual-8086 entry; entry + 16 the protected-mode one
  uint32_t stack;    // ring-1 stack top
};
static_assert(sizeof(emheader) == 24, "emheader is 24 bytes");

struct em_params {
  uint16_t size;  // 272
  uint16_t platform;
  uint32_t vxlsysfd;
  uint32_t spipefd;
  uint8_t flags;
  uint8_t pad[3];
  uint32_t trace_mask;
  char log_path[124];
  uint32_t vxlwindbg;
  char swap_path[124];
};
static_assert(sizeof(em_params) == 272, "em_params is 272 bytes");

struct EmImage {
  emheader hdr;
  em_params params;
};
static_assert(sizeof(EmImage) == 296, "header and parameter block are 296 bytes");

constexpr uint32_t EM_LOAD_ADDR = 0xBF000000;
constexpr uint32_t EM_AREA_END = 0xC0000000;
constexpr uint32_t EM_FILE_OFFSET = 4096;  // the segment's place in the file
constexpr uint16_t EM_HEADER_SIZE = 24;
constexpr uint16_t EM_PARAMS_SIZE = 272;
constexpr uint8_t EM_FLAG_NO_WINPAGING = 0x04;
constexpr uint16_t EM_CODE_SEL = 0x1013;
constexpr uint16_t EM_STACK_SEL = 0x101B;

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
