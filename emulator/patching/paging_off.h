// The optional patch that keeps Windows 3.1 and 3.11 from paging.
#pragma once

// Turns on the single record of the PageFile descriptor's list (segment 2:
// offset 0xD2, 0x85 becomes 0x33), off by default. Called at start-up when
// the session's settings turn Windows paging off.
void EnablePagingOffPatch();
