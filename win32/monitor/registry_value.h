// Registry keys of the monitor and a terminated string read.
#pragma once

#include "win_api.h"

#define VEXAL_PORT_KEY "System\\CurrentControlSet\\Services\\Vexal\\port"
#define VEXAL_ENV_KEY "System\\CurrentControlSet\\Services\\Vexal\\env"

// Reads value `name` of `key` into buffer (size bytes) as a terminated string.
// False when the value is missing, too large, or fills the buffer unterminated.
bool read_string_value(HKEY key, const char* name, char* buffer, DWORD size);
