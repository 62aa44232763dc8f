/*
 * Holds the flag by which mon_fatal ends the calling process alone.
 */
#include "proc_fatal.h"

bool fatal_ends_process_only = false;

void become_monitor_child() { fatal_ends_process_only = true; }
