// The audio block that the guest's driver shares with soundhub, in guest
// memory mapped where the system places it (winphysbase). The guest writes
// the block whenever it likes: every field is copied out before use, and the
// wave data's region list is copied and checked when a request arrives.
#pragma once

#include <cstdint>

#include "guest/guest_memory.h"
#include "plugins/output_plugin.h"

// Maps size bytes of the memory image fd (read, write, execute) from offset 0.
bool mmapwinphys(int fd, uint32_t size);
// Reads the block's guest address from the device (two u16, low half first);
// false at the device's end or on an error. A block that does not lie inside
// guest memory is logged and leaves soundhub without one.
bool getedds(int device);

// The plug-in's getcaps on a copy of the block's capabilities, written back
// to the block; its result, or 1 without a block.
int32_t block_getcaps(int32_t (*getcaps)(audioserver *caps));
// The guest's pause flag (false without a block).
bool block_paused();
// The format the guest wrote; false without a block.
bool block_format(t_waveformatex *out);
// playpos set to 0, or advanced by bytes.
void block_restart_playpos();
void block_advance_playpos(uint32_t bytes);
// The wave data's regions, copied and checked (inside guest memory without
// wrap, ed_num_used at most ed_num_avail and 256); false, logged, without a
// block or when the list or a region fails.
bool block_wave(CheckedEdds *out);
