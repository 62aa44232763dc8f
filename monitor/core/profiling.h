// The development switch VEXAL_DO_PROFIL: execution profiling of the
// monitor's own code, sampled into a small buffer of counts.
#pragma once

#include <cstdint>

// Samples per bucket, four buckets from text_start on.
constexpr int PROFILE_BUCKETS = 4;
extern uint16_t profile_counts[PROFILE_BUCKETS];

// Starts profiling from text_start when VEXAL_DO_PROFIL is "on"; true when it
// runs.
bool start_profiling(const void *text_start);
// Stops it (nothing when it does not run).
void stop_profiling();
