// Image only, until paging is built: no translation is cached yet, so nothing to flush.
#include "flush_mapping.h"

void FlushMapping(uint32_t, uint32_t) {}
