// Routing table of the dispatcher: the serving function of each request code
// under each transfer form. An empty cell makes the request invalid.
#pragma once

#include "qpx_reqlog.h"
#include "qpx_server.h"

struct qpx_route {
  uint8_t req;
  qpx_serve_fn serve[FORM_COUNT];  // indexed by qpx_form
  bool names_path;                 // works on a path of the current drive
};

// The row of a request code; nullptr when it has none.
const qpx_route *qpx_find_route(uint8_t req);
// Whether the request needs its drive to be served: it names a path, and not
// the generated AUTOEXEC.BAT, which is answered from memory.
bool qpx_needs_drive(const qpx_route &route, const qpx_call &call);

