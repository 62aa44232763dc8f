// The program's start-up before its first window, in this order: the display
// check, message windows, the root flag, the log, the texts (before the
// toolkit, so that every dialog finds them), the toolkit, the fonts, the
// command runner's busy token, the help table, the test hook.
#pragma once

// progName must be set. Ends the program with DISPLAY_NS when DISPLAY is unset
// or empty. The toolkit removes its own options from argc and argv.
void startProgram(int *argc, char **argv);
