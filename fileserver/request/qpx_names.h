// Names of the protocol's codes, and DOS function and error texts, as the
// packet trace prints them.
#pragma once

#include <cstdint>

// Constant names; "(unknown)" for a value without one.
const char *req_name(unsigned code);
const char *resp_name(unsigned code);
const char *select_name(unsigned value);
const char *xmit_name(unsigned value);

// DOS function name of an int 21h function, DOS error text of an error code.
// Each answer lies in the next of four rotating buffers, so that four answers
// can be used in one log line.
const char *dos_func_name(int n);
const char *dos_err_text(int n);
