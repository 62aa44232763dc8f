// Taking a request out of guest memory, bounded by guest memory and packet size.
#pragma once

#include "monitor_services.h"
#include "qpx_server.h"

// Copies the request's header and text into the connection's IN area, with the
// text NUL-terminated, and fills call. false when the packet is malformed: its
// header or text does not lie within guest memory or the packet's room, or a
// read's or write's region descriptor points outside guest memory.
bool take_request(const qpx_packet *request, qpx_conn *conn, qpx_call *call);

// Whether a region descriptor and the regions it uses lie inside guest memory.
bool edds_in_guest(const edds *ed);
