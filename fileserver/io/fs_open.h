// Open, create, extended open/create and close handlers.
#pragma once

#include <cstdint>

#include "request/qpx_packet.h"

void qpx_open(const char *name, int mode, int attr, int pid, qpx_packet *reply, uint8_t req,
              uint32_t lfnWord);
// createMode: 0 create or truncate, 1 print file, 2 create new, 3 unique file
// in the named directory.
void qpx_create(const char *name, int createMode, int attr, int pid, qpx_packet *reply,
                uint8_t req, uint32_t lfnWord);
void qpx_opencreate(const char *name, int mode, int attr, int pid, qpx_packet *reply, uint8_t req,
                    uint32_t extAttr, int action);
void qpx_close(int vDesc, uint32_t size, int inum, int mode, int t_cnt, const char *text,
               qpx_packet *reply, uint8_t req, int pid);
// 3 when the directory of the path is missing, else 2.
int not_found_error(const char *path);
