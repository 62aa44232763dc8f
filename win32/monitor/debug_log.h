// Diagnostics of the monitor: formatted lines to OutputDebugStringA.
#pragma once

void debug_log(const char* format, ...);
