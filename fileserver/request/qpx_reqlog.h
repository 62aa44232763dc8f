// Log lines of the dispatcher: one per request, before its handler runs.
#pragma once

#include "qpx_server.h"

// Transfer forms of a request.
enum qpx_form : int { FORM_NEW, FORM_FIRST, FORM_MIDDLE, FORM_LAST, FORM_ACK, FORM_COUNT };

// The request's line under log mask 0x400000 (and the LOCK line whenever the
// log is open).
void log_request(const qpx_call &call, qpx_form form);
