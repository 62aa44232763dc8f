// The memory image: one shared file with DOS memory, the expanded-memory pages,
// the video save area, the X display buffer and two small work areas.
#pragma once

#include <cstdint>

// Registered with the kernel module by MAP_MEMIMG; words in this order.
struct memimg {
  uint32_t fd;           // image file, -1 after cleanup_memimg
  uint32_t sysfd;        // session node
  uint32_t dos_size;     // DOS memory, bytes
  uint32_t dos_off;      // always 0
  uint32_t ems_size;     // expanded memory, bytes; 0 without EMS
  uint32_t ems_off;
  uint32_t ems_tail_size;  // 16 KB after the EMS pages, 0 without EMS
  uint32_t ems_tail_off;
  uint32_t vsave_size;   // video save area beyond 128 KB
  uint32_t vsave_off;    // 0xFFFFFFFF without one
  uint32_t winbuf_kb;    // X display buffer, KB
  uint32_t winbuf_off;
  uint32_t font_size;    // 8192
  uint32_t font_off;
  uint32_t spare_size;   // 4096
  uint32_t spare_off;
};
static_assert(sizeof(memimg) == 64, "memimg is 16 words");

// The monitor's view of the whole file: guest physical P is at MEMIMG_VIEW + P.
constexpr uintptr_t MEMIMG_VIEW = 0xB1000000;
constexpr uint32_t MEMIMG_FONT_SIZE = 8192;
constexpr uint32_t MEMIMG_SPARE_SIZE = 4096;
constexpr uint32_t MEMIMG_EMS_TAIL = 16384;
constexpr uint32_t MEMIMG_NO_AREA = 0xFFFFFFFF;

// The session's record.
extern memimg session_memimg;
// DOS memory as the monitor reaches it (null before creat_memimg) and its size.
extern uint8_t *guest_mem;
extern uint32_t guest_mem_size;

// Placement of a display kind inside the 128 KB video window at 0xA0000.
struct ScreenLengths {
  uint32_t win_off, win_len, save_len;
};
ScreenLengths screen_lengths(char screen);

// The configuration's EMS size shifted by 10 (the caller shifts once more).
uint32_t get_ems_bytes();
// X display buffer in KB: 0 below 2048 KB of DOS memory or without it.
uint32_t get_winbuf_size(int dosmem_k, char vispane_kind);

// Words 1 to 15 from the session settings; answers the file's length.
uint32_t fill_memimg(memimg *m, int sysfd);
// Fills the record, creates, sizes and maps the file; failures are fatal.
void creat_memimg(memimg *m);
// MAP_MEMIMG, then MAP_WRAP; failures only logged.
void map_memimg_wrap(memimg *m);
// Invalidates the view, closes the file.
void cleanup_memimg(memimg *m);
// The fatal report of a failed mapping.
[[noreturn]] void mmap_fail(int err, const char *name);
