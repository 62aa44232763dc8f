// Routing table of the dispatcher: the serving function of each request code
// under each transfer form. An empty cell makes the request invalid.
#pragma once

#include "qpx_reqlog.h"
#include "qpx_server.h"

struct qpx_route {
  uint8_t req;
  qpx_serve_fn serve[FORM_COUNT];  // indexed by qpx_form
};

// The row of a request code; nullptr when it has none.
const qpx_route *qpx_find_route(uint8_t req);

