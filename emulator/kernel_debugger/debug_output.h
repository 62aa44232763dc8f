// The debugger's text output functions (trace build): characters collected
// into lines, strings broken into log lines.
#pragma once

#include <stdint.h>

// INT 41h 0x00: the character logged and added to the line buffer (256
// characters); a carriage return or a full buffer logs the line and empties it.
void wdbOutputChar(char c);
// Forgets a half-collected line.
void wdbClearLineBuffer();
// INT 41h 0x02 and 0x12: one trailing line feed and one carriage return
// removed, then "Dbg:" before the first line and "   :" before each
// continuation, long texts broken at the last blank or tab within 74 characters.
void wdbOutputString(const char* text);
