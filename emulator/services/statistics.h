// The fault and service statistics (service 16, wnDumpStats).
#pragma once

// Logs the statistics (trace build). Nothing is counted until the fault
// dispatch and the service table are built, so nothing is written yet.
void wnDumpStats();
