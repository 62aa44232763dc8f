/*
 * Unpacks the fields of a request packet and hands them to the open, close, read, write, time and
 * console handlers, which fill call.reply. The two read functions return the packet that qpx_read
 * builds, unless READ_RAN fails to position; the others return call.reply. A write is either one
 * packet, or a first packet that may set the position followed by middle and last packets, which
 * go to their handlers without a seek here.
 */
#include "fs_serve.h"

#include "fs_open.h"
#include "fs_rw.h"
#include "request/qpx_log.h"
#include "request/site_features.h"
#include "vdesc_table.h"
#include "vxllog.h"

namespace {

const edds *data_of(const qpx_call &call) { return static_cast<const edds *>(call.data); }
// The offset field is reinterpreted as signed so that a seek can go backwards: 0xFFFFFFF0 becomes
// -16.
int32_t signed_offset(const qpx_call &call) { return static_cast<int32_t>(call.req->offset); }

// READ_SEQ and WRITE_SEQ may carry the position to start at.
void optional_seek(qpx_call &call) {
  // With the feature bit clear the offset field is ignored; QPX_NO_OFFSET means that the transfer
  // goes on from the recorded position.
  if (!(bridge_ver_flags & QPX_FEAT_FAST_LSEEK) || call.req->offset == QPX_NO_OFFSET) return;
  qpx_ran_read(call.req->fdsc, signed_offset(call), 0, call.req->inode, call.reply, call.req->req);
  // Replaces whatever result the seek left, so a refused seek does not end the request and the
  // transfer that follows decides the reply.
  call.reply->res = RESP_SUCCESS;
}

// Positions a WRITE_RAN; false when its error is the reply.
bool position_write(qpx_call &call) {
  if (call.req->req != REQ_WRITE_RAN) {
    optional_seek(call);
    return true;
  }
  // qpx_ran_write takes the inode before the origin, the reverse of qpx_ran_read; both are plain
  // integers, so a swap would compile unnoticed.
  return qpx_ran_write(call.req->fdsc, signed_offset(call), call.req->inode, call.req->mode,
                       call.reply, call.req->req) != 0;
}

// When positioning fails nothing is written, and the reply already carries the error.
qpx_packet *first_or_only(qpx_call &call, uint32_t count) {
  if (position_write(call))
    qpx_seq_write(call.conn, call.req->fdsc, data_of(call), count, call.req->xmitCode, call.reply,
                  call.req, call.req->req == REQ_WRITE_SEQ);
  return call.reply;
}

void log_write(const char *what, const qpx_call &call) {
  if (dbgEnable & QPX_LOG_REQUESTS)
    debug_printf("%s: fdsc %#x bcnt %#x tcnt %#x off %lx\n", what, call.req->fdsc, call.req->b_cnt,
                 call.req->t_cnt, static_cast<unsigned long>(call.req->offset));
}

}  // namespace

qpx_packet *fsio_open(qpx_call &call) {
  qpx_open(call.text, call.req->mode, call.req->attr, call.req->pid, call.reply, call.req->req,
           call.req->f_size);
  return call.reply;
}

qpx_packet *fsio_create(qpx_call &call) {
  qpx_create(call.text, call.req->mode, call.req->attr, call.req->pid, call.reply, call.req->req,
             call.req->f_size);
  return call.reply;
}

qpx_packet *fsio_opencreate(qpx_call &call) {
  qpx_opencreate(call.text, call.req->mode, call.req->attr, call.req->pid, call.reply,
                 call.req->req, call.req->f_size, call.req->b_cnt);
  return call.reply;
}

qpx_packet *fsio_close(qpx_call &call) {
  qpx_close(call.req->fdsc, call.req->f_size, call.req->inode, call.req->mode, call.req->t_cnt,
            call.text, call.reply, call.req->req, call.req->pid);
  return call.reply;
}

qpx_packet *fsio_read_seq(qpx_call &call) {
  optional_seek(call);
  return qpx_read(call.conn, call.req, data_of(call));
}

qpx_packet *fsio_read_ran(qpx_call &call) {
  if (!qpx_ran_read(call.req->fdsc, signed_offset(call), call.req->mode, call.req->inode,
                    call.reply, call.req->req))
    return call.reply;
  return qpx_read(call.conn, call.req, data_of(call));
}

// A one-packet write takes its count from b_cnt, while the packets of a longer write pass t_cnt.
qpx_packet *fsio_write(qpx_call &call) { return first_or_only(call, call.req->b_cnt); }

qpx_packet *fsio_write_first(qpx_call &call) {
  log_write(call.req->req == REQ_WRITE_SEQ ? "write_st" : "ran_write_new", call);
  return first_or_only(call, call.req->t_cnt);
}

qpx_packet *fsio_write_middle(qpx_call &call) {
  log_write("write_mtf", call);
  qpx_mid_write(call.conn, call.req->fdsc, data_of(call), call.req->t_cnt, call.reply, call.req);
  return call.reply;
}

qpx_packet *fsio_write_last(qpx_call &call) {
  log_write("write_end", call);
  qpx_end_write(call.conn, call.req->fdsc, data_of(call), call.req->t_cnt, call.reply, call.req);
  return call.reply;
}

qpx_packet *fsio_time_date(qpx_call &call) {
  time_date(call.req->fdsc, call.req->t_cnt, call.req->time, call.req->date, call.reply);
  return call.reply;
}

qpx_packet *fsio_console_read(qpx_call &call) {
  console_read(call.req->fdsc, call.req->mode, call.req->attr, call.req->b_cnt, call.reply,
               call.req->req);
  return call.reply;
}
