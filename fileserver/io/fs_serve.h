// Serving functions of the open, create, close, read, write, TIME_DATE and
// CONSOLE_READ rows of the dispatcher's routing table.
#pragma once

#include "request/qpx_server.h"

qpx_packet *fsio_open(qpx_call &call);
qpx_packet *fsio_create(qpx_call &call);
qpx_packet *fsio_opencreate(qpx_call &call);
qpx_packet *fsio_close(qpx_call &call);
qpx_packet *fsio_read_seq(qpx_call &call);
qpx_packet *fsio_read_ran(qpx_call &call);
// WRITE_SEQ and WRITE_RAN: one packet, first, middle and last packets.
qpx_packet *fsio_write(qpx_call &call);
qpx_packet *fsio_write_first(qpx_call &call);
qpx_packet *fsio_write_middle(qpx_call &call);
qpx_packet *fsio_write_last(qpx_call &call);
qpx_packet *fsio_time_date(qpx_call &call);
qpx_packet *fsio_console_read(qpx_call &call);
