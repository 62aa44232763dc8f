// State shared by the catalogue reader and the domain stack.
#pragma once

#include <cstdint>
#include <vector>

#include "kmf.h"

extern kmfMsgFile *kmf_files;       // open catalogues, newest first
extern kmfDomain *current_domain;  // top of the domain stack
extern kmfDomain *domain_cache;    // cached domains

// Reads a table of `size` bytes at `offset` into `table`, in host order.
// false with kmf_errno -3 when the catalogue is short or the extent is bad.
bool kmf_read_table(const kmfMsgFile *file, int32_t offset, int32_t size,
                    std::vector<uint8_t> &table);
// The domain node of that name on the stack, else in the cache; nullptr if none.
kmfDomain *kmf_known_domain(const char *name);
