// The optional patch that keeps Windows from paging.
#pragma once

// Enabled at start-up when the session's settings turn Windows paging off.
// Nothing is patched until the Windows patch lists are built.
void EnablePagingOffPatch();
