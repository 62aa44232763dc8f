// Printers for the guest: the list of spooler printers it may offer, and the
// spool files that the Windows print monitor hands over (REQ_SPOOL).
#pragma once

constexpr int PRINTER_SLOT_SIZE = 1024;

// Fills up to max slots of PRINTER_SLOT_SIZE bytes with "token:description"
// of each printer that uses a spooler and is open to all users; answers how
// many there are, also beyond max.
int get_ZTP_printers(int max, char *slots);

// REQ_SPOOL: text is "file:token", the file lying in the spool directory.
// Runs the token's spooler on the file, then removes the file (or keeps it
// as ".sav" when asked to, or when the spooler failed).
void print_spool(const char *text);
