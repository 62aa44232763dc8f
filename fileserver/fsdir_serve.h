// Serving functions of the search, delete, rename, directory, seek, status
// and attribute rows of the dispatcher's routing table.
#pragma once

#include "qpx_server.h"

qpx_packet *fsdir_search_first(qpx_call &call);
qpx_packet *fsdir_search_next(qpx_call &call);
