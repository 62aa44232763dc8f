// Diagnostics of the configuration and token libraries: error lines go to the log
// stream while logging is on, after "Error in <source> at <line>:"; trace lines
// only under the libraries' trace bit.
#pragma once

#include "vxllog.h"

#define VEXAL_DIAG_ERROR(...)                                                   \
    do {                                                                         \
        if (logFile && dbgEnable) {                                              \
            debug_printf("Error in %s at %d:", __FILE_NAME__, __LINE__);        \
            debug_printf(__VA_ARGS__);                                           \
        }                                                                        \
    } while (0)

#define VEXAL_DIAG_TRACE(...)                                                   \
    do {                                                                         \
        if (logFile && (dbgEnable & LOG_LIB_TRACE)) debug_printf(__VA_ARGS__);  \
    } while (0)
