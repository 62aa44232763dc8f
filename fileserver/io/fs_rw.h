// Read and write handlers: file data moves between host files and the guest
// regions of the request's region descriptor, checked against the record
// locks of every session first.
#pragma once

#include <cstdint>

#include "request/monitor_services.h"
#include "request/qpx_conn.h"
#include "request/qpx_packet.h"

// READ_SEQ and READ_RAN (after any positioning): the reply, built in the RA1 area.
qpx_packet *qpx_read(qpx_conn *conn, const qpx_packet *request, const edds *data);
// Positioning of READ_RAN and WRITE_RAN; 1, or 0 with res set.
int qpx_ran_read(int vDesc, int32_t offset, int origin, int inum, qpx_packet *reply, uint8_t req);
int qpx_ran_write(int vDesc, int32_t offset, int inum, int origin, qpx_packet *reply, uint8_t req);
// A write in one packet, or the first of several; count 0 makes the file end
// at the recorded position. sequential: WRITE_SEQ (the reply's size word is 0).
void qpx_seq_write(qpx_conn *conn, int vDesc, const edds *data, uint32_t count, uint8_t xmitCode,
                   qpx_packet *reply, const qpx_packet *req, int sequential);
// Middle and last packets of a multi-packet write.
void qpx_mid_write(qpx_conn *conn, int vDesc, const edds *data, uint32_t count, qpx_packet *reply,
                   const qpx_packet *req);
void qpx_end_write(qpx_conn *conn, int vDesc, const edds *data, uint32_t count, qpx_packet *reply,
                   const qpx_packet *req);
// The host position after the seek (origin 0 start, 1 recorded position, 2
// end), or -1 with errno set; a seek to the recorded position costs no host call.
long seek_vdesc(int fd, int vDesc, int32_t offset, int origin);
// Sets the size of the host file behind the descriptor; 1, or 0 with errno set.
int vdesc_truncate(uint32_t length, int vDesc);
