// Upper memory: the free paragraph ranges between 640 KB and 1 MB, the UMB
// images of a saved DOS and the layout handed to the guest.
#pragma once

#include <cstdint>
#include <string>

struct UmbRange {
  uint32_t first, last;  // paragraphs, both inclusive; first 0 ends the list
};
constexpr int UMB_SLOTS = 16;
extern UmbRange umb_free[UMB_SLOTS];
extern uint32_t umb_loaded[UMB_SLOTS];  // paragraphs of loaded UMB images, 0 free

constexpr uint32_t UMB_BOOT_TABLE = 0xF0000;
constexpr uint32_t UMB_CHAIN_END = 0xF800;

// Back to the one range {0xA000, 0xFFFF} and no loaded images.
void umb_reset();
// Takes [a, b] (byte addresses) out of one free range; fatal when none holds it.
void umb_alloc(uint32_t a, uint32_t b);
// Boot mode only: trims [a, b] out of every free range it touches.
void exclude_umb(uint32_t a, uint32_t b);
// Loads the "umb_" images beside the DOS image (empty path: none).
void umb_load_images(const std::string &image_path);
// Writes the free ranges into DOS memory: an MCB chain after a DOS image, a
// boot table without one.
void umb_build_chain();
void umb_build_image();
void umb_write_boot_table();
