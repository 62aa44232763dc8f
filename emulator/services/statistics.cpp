#include "statistics.h"

void wnDumpStats() {}
