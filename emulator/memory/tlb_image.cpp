// Image only: no translation is cached yet (every access walks the guest's
// tables), so there is nothing to flush.
#include "tlb.h"

void FlushTLB() {}
