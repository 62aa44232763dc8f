// Serving functions of the search, delete, rename, directory, seek, status
// and attribute rows of the dispatcher's routing table.
#pragma once

#include "request/qpx_server.h"

qpx_packet *fsdir_search_first(qpx_call &call);
qpx_packet *fsdir_search_next(qpx_call &call);
qpx_packet *fsdir_file_size(qpx_call &call);
qpx_packet *fsdir_set_status(qpx_call &call);
qpx_packet *fsdir_fs_status(qpx_call &call);
qpx_packet *fsdir_device_info(qpx_call &call);
qpx_packet *fsdir_chdir(qpx_call &call);
qpx_packet *fsdir_getwd(qpx_call &call);
qpx_packet *fsdir_exit(qpx_call &call);
qpx_packet *fsdir_chmod(qpx_call &call);
qpx_packet *fsdir_lock(qpx_call &call);
qpx_packet *fsdir_delete(qpx_call &call);
qpx_packet *fsdir_rename(qpx_call &call);
qpx_packet *fsdir_mkdir(qpx_call &call);
qpx_packet *fsdir_rmdir(qpx_call &call);
qpx_packet *fsdir_lseek(qpx_call &call);
