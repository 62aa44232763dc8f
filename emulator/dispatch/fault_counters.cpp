/*
 * Defines the one counter block that the dispatch and the resume both add to.
 */
#include "fault_counters.h"

EmFaultCounters emFaultCounters;
