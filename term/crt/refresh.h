// One turn of the drawer, and the loop that waits on the display node.
#pragma once

// Reads the screen record and brings the terminal up to date; false when
// there was nothing to do.
bool crt_refresh();
// The main loop; never returns (crt ends by signal or by exit status).
[[noreturn]] void crt_main_loop();
