// The guest's translation cache (filled by the paging part): what a task
// switch to a new CR3 flushes.
#pragma once

void FlushTLB();
