// Helpers shared by the modules of the code-set library.
#pragma once

#include "kcs.h"

// Entries of an output sub-table as its header lays them out (0 for arithmetic);
// negative for bounds that hold no entries.
int kcs_output_entries(const kcsOutputHeader &head);
// The table carries the validity mark.
bool kcs_table_valid(const kcsTable *table);
