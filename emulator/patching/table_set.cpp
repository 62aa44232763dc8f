// The table set the patchers work from: the shipped one. A test image links
// a set of its own in place of this file.
#include "patch_tables.h"

PatchTables* emPatchTables = &emShippedPatchTables;
