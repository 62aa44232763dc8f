// The guest's page directory in the log.
#pragma once

// Every directory entry with any low bit set; with all, the entries of every
// present table as well, otherwise (Windows 95/98 only) those of the table
// that covers linear 0xAF800000.
void DumpPagedir(bool all);
