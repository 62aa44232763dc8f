// The frame table: every physical page the CPU can reach. Frames below the
// end of simulated physical memory are its pages; the frames above are pages
// of mapped files, mapped shared into the host kernel, so every process that
// maps the same file sees the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace hk {

// Frames 0..count-1 are the pages of memory at base (kernel lock held for all calls).
bool frames_init(uint8_t* base, uint32_t count);
uint8_t* const* frames_table();
uint32_t frames_count();
// The host page of a frame, or null.
uint8_t* frame_host(uint32_t pfn);
// The frame of page pgoff of the open file fd, with a reference taken; 0 when
// the page is beyond the end of the file or cannot be mapped. writable says
// whether the host page may be written.
uint32_t frame_of_file(int fd, uint32_t pgoff, bool* writable);
void frame_get(uint32_t pfn);
// Drops a reference; a file frame without references is unmapped.
void frame_put(uint32_t pfn);
// References held on a frame (0 for a frame not in use).
uint32_t frame_refs(uint32_t pfn);
// A line "frame references" for every frame that holds references.
std::string frames_report();

}  // namespace hk
