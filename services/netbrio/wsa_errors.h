// Host error numbers turned into Winsock error codes.
#pragma once

// Builds the table (initUnixErr).
void init_unix_err();
// The Winsock code of a host errno (errnoXlate); a value that already is a
// Winsock code (10000 and up) stays; unknown values give 10022.
int errno_xlate(int err);
