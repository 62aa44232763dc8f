/*
 * Clears PATCH_OFF in the PageFile record, keeping its other flags.
 */
#include "paging_off.h"

#include "patch_tables.h"

void EnablePagingOffPatch() { emPatchTables->page_file_record->flags &= uint8_t(~PATCH_OFF); }
