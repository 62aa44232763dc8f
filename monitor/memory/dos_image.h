// The DOS image, the ROMs, the HMA image and the extra memory images, copied
// into DOS memory before the virtual machine starts.
#pragma once

#include <cstdint>
#include <string>

// Where an image may land in DOS memory: [start, end).
struct MemWindow {
  uint32_t start, end;
};
constexpr uint32_t CONVENTIONAL_END = 0xA0000;
constexpr uint32_t UPPER_MEMORY_START = 0xA0000;
constexpr uint32_t UPPER_MEMORY_END = 0x100000;
constexpr uint32_t VIDEO_MEMORY_END = 0xBFFFF;
constexpr uint32_t VGA_ROM_ADDR = 0xC0000;
constexpr uint32_t VGA_ROM_END = 0xE0000;
constexpr uint32_t SYSTEM_ROM_START = 0xE0000;
constexpr uint32_t HMA_ADDR = 0x100000;
constexpr uint32_t HMA_END = 0x10FFF0;
constexpr uint32_t START_RECORD_PTR = 0x4A2;
constexpr int START_TEXT_LEN = 84;

// Fields of the DOS image's start record.
struct StartRecord {
  uint16_t sp, ss, ip, cs, type;
};

// Option "l" switched off: the session boots from a virtual disk.
bool dos_image_off();
// The directory of an image path: up to its last '/'.
std::string image_dir_of(const std::string &image);
// "cga", "mono" or "vga" for a screen kind; null for an unknown kind.
const char *image_kind_name(char screen);

// Copies a whole file to addr; a file that does not fit the window (or DOS
// memory) is refused, fatal. A file that cannot be opened only logs.
int image_load(const char *path, uint32_t addr, MemWindow window);
int k_load(const char *path, uint32_t addr, MemWindow window);

// Chooses and loads the DOS image and the ROMs; *image gets the path (empty
// when the DOS image is switched off).
void setup_image(std::string *image);
void load_images(const std::string &image, const std::string &rom, uint32_t *rom_addr, const std::string &vga_rom);
void get_start_record(const std::string &image, StartRecord *out);
void check_image_type(const std::string &image, uint16_t type);
void hma_load_image(const std::string &image);
void mem_load_images(const std::string &image);
// Runs load for each file beside the image whose name is prefix and a
// hexadecimal paragraph; the address 0 is fatal.
void each_addressed_image(const std::string &image, const char *who, const char *prefix,
                          void (*load)(const char *path, uint32_t addr));
