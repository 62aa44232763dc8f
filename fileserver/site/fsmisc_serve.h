// Serving functions of the dispatcher for program requests, site attributes,
// national tables, settings, name forms and spool requests.
#pragma once

#include "request/qpx_server.h"

// UEXEC in one packet and as the first, a middle and the last packet.
qpx_packet *serve_uexec(qpx_call &call);
qpx_packet *serve_uexec_first(qpx_call &call);
qpx_packet *serve_uexec_middle(qpx_call &call);
qpx_packet *serve_uexec_last(qpx_call &call);
qpx_packet *serve_uwait(qpx_call &call);
qpx_packet *serve_ukill(qpx_call &call);
qpx_packet *serve_mapname(qpx_call &call);
qpx_packet *serve_site_attr(qpx_call &call);
qpx_packet *serve_nls_info(qpx_call &call);
qpx_packet *serve_env_value(qpx_call &call);
qpx_packet *serve_spool(qpx_call &call);
