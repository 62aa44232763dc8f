/*
 * Gives the loop and the plug-in loader access to the audio block in guest memory. getedds, which
 * needs the memory mapped, reads the block's address and sets the pointer the accessors share;
 * while that is null they answer a failure or a neutral value, or do nothing. Fields cross by
 * memcpy, so the guest's address need not be aligned.
 */
#include "share_block.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstring>

#include "au_log.h"
#include "zpip/zpip_client.h"

namespace {

uint32_t block_at = 0;
uint8_t *block = nullptr;  // the block's fixed part, inside guest memory

uint8_t *field(size_t offset) { return block + offset; }

// count bytes from the device; false at its end or on an error.
bool read_exact(int device, void *buf, size_t count) {
  auto *p = static_cast<uint8_t *>(buf);
  // One zpip_read may deliver fewer bytes than asked, so the loop goes on from where it stopped.
  while (count) {
    ssize_t n = zpip_read(device, p, count);
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
  }
  return true;
}

}  // namespace

bool mmapwinphys(int fd, uint32_t size) { return attach_shared_mem(fd, size, PROT_READ | PROT_WRITE | PROT_EXEC); }

bool getedds(int device) {
  uint16_t low, high;
  if (!read_exact(device, &low, 2) || !read_exact(device, &high, 2)) return false;
  // The low half comes first: 0x0500 and then 0x0002 give 0x20500.
  block_at = low + 65536u * high;
  block = guest_ptr(block_at, sizeof(audioShareBlock));
  debug_printf("addr is: %lx\n", static_cast<unsigned long>(block_at));
  if (!block) {
    debug_printf("The block at %lx lies outside guest memory\n", static_cast<unsigned long>(block_at));
    // Still true: all four address bytes were consumed, so the next read starts at a request byte,
    // and false would end the session.
    return true;
  }
  debug_printf("Edds Address is: %lx\n",
               reinterpret_cast<unsigned long>(field(offsetof(audioShareBlock, wave))));
  return true;
}

int32_t block_getcaps(int32_t (*getcaps)(audioserver *caps)) {
  if (!block) return 1;
  audioserver caps;
  uint8_t *at = field(offsetof(audioShareBlock, server));
  // The plug-in works on a local copy that starts with the block's values, so fields it leaves
  // alone keep them, even when it fails.
  memcpy(&caps, at, sizeof caps);
  int32_t result = getcaps(&caps);
  memcpy(at, &caps, sizeof caps);
  return result;
}

bool block_paused() {
  if (!block) return false;
  int16_t paused;
  memcpy(&paused, field(offsetof(audioShareBlock, play.paused)), sizeof paused);
  return paused != 0;
}

bool block_format(t_waveformatex *out) {
  if (!block) return false;
  memcpy(out, field(offsetof(audioShareBlock, format)), sizeof *out);
  return true;
}

void block_restart_playpos() {
  if (!block) return;
  uint32_t zero = 0;
  memcpy(field(offsetof(audioShareBlock, play.playpos)), &zero, sizeof zero);
}

void block_advance_playpos(uint32_t bytes) {
  if (!block) return;
  uint8_t *at = field(offsetof(audioShareBlock, play.playpos));
  uint32_t playpos;
  memcpy(&playpos, at, sizeof playpos);
  // Unsigned, so the position wraps at 32 bits: 4294967290 plus 10 gives 4.
  playpos += bytes;
  memcpy(at, &playpos, sizeof playpos);
}

bool block_wave(CheckedEdds *out) {
  if (!block) {
    debug_printf("Wave data without a block in guest memory\n");
    return false;
  }
  uint32_t at = block_at + uint32_t(offsetof(audioShareBlock, wave));
  if (!read_edds(at, out)) {
    debug_printf("Wave data: the region list at %lx fails its check\n", static_cast<unsigned long>(at));
    return false;
  }
  return true;
}
