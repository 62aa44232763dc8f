/*
 * Connects dispatcher calls to the request handlers by unpacking header fields into plain
 * arguments. A field's meaning depends on the request: f_size carries the long-name word for
 * requests with names but the length for a lock. Where the handler returns nothing, the wrapper
 * returns the call's own reply packet. The two search wrappers return the handler's result
 * instead, and that is null when the reply has already been sent.
 */
#include "fsdir_serve.h"

#include <cstring>

#include "fs_dirops.h"
#include "fs_status.h"
#include "fsdir_monitor.h"
#include "names/name_map.h"
#include "search.h"

qpx_packet *fsdir_search_first(qpx_call &call) {
  const qpx_packet *r = call.req;
  return qpx_sfirst(call.text, r->req, r->seq, r->mode, r->attr, r->pid, r->f_size, call.reply,
                    call.conn);
}

qpx_packet *fsdir_search_next(qpx_call &call) {
  const qpx_packet *r = call.req;
  return qpx_snext(call.text, r->t_cnt, r->req, r->seq, r->fdsc, r->offset, r->attr, call.reply,
                   call.conn);
}

qpx_packet *fsdir_file_size(qpx_call &call) {
  // The 16-bit field is read as signed, so 0xFFFF arrives as -1 and is refused by the handler's
  // check for sizes of 0 or less.
  qpx_file_size(call.text, static_cast<int16_t>(call.req->b_cnt), call.reply);
  return call.reply;
}

qpx_packet *fsdir_set_status(qpx_call &call) {
  qpx_set_status(call.text, call.req->mode, call.req->f_size, call.reply);
  return call.reply;
}

qpx_packet *fsdir_fs_status(qpx_call &call) {
  qpx_fstatus(call.text, call.req->f_size, call.conn, call.reply);
  return call.reply;
}

qpx_packet *fsdir_device_info(qpx_call &call) {
  qpx_device_info(call.req->fdsc, call.reply);
  return call.reply;
}

qpx_packet *fsdir_chdir(qpx_call &call) {
  qpx_chdir(call.text, call.req->f_size, call.reply);
  return call.reply;
}

qpx_packet *fsdir_getwd(qpx_call &call) {
  // Mode 0 asks for 8.3 names; any other value takes FCVT_NONE.
  qpx_getwd(call.req->mode == 0 ? FCVT_8_3 : FCVT_NONE, call.reply);
  return call.reply;
}

qpx_packet *fsdir_exit(qpx_call &call) {
  qpx_exit(call.req->pid, call.reply);
  save_exit_code(call.req->mode);
  return call.reply;
}

qpx_packet *fsdir_chmod(qpx_call &call) {
  qpx_chmod(call.text, call.req->mode, call.req->attr, call.req->f_size, call.reply);
  return call.reply;
}

qpx_packet *fsdir_lock(qpx_call &call) {
  const qpx_packet *r = call.req;
  qpx_lock(r->fdsc, r->mode, r->pid, r->offset, r->f_size, call.reply);
  return call.reply;
}

qpx_packet *fsdir_delete(qpx_call &call) {
  const qpx_packet *r = call.req;
  qpx_delete(call.text, r->attr, r->pid, call.reply, r->req, r->f_size);
  return call.reply;
}

// The target name follows the source's terminating NUL in the text.
qpx_packet *fsdir_rename(qpx_call &call) {
  const qpx_packet *r = call.req;
  size_t first = strlen(call.text);
  // For "A.TXT", NUL, "B.TXT" the source length is 5 and the target starts at 6. The bound keeps a
  // text without a second name from being read past its end; the target is then empty.
  const char *target = first + 1 < call.text_len ? call.text + first + 1 : "";
  // f_size holds the long-name word of the source and offset that of the target.
  qpx_rename(call.text, target, r->req, r->mode, call.reply, r->pid, r->f_size, r->offset);
  return call.reply;
}

qpx_packet *fsdir_mkdir(qpx_call &call) {
  qpx_mkdir(call.text, call.reply, call.req->req, call.req->f_size);
  return call.reply;
}

qpx_packet *fsdir_rmdir(qpx_call &call) {
  qpx_rmdir(call.text, call.reply, call.req->req, call.req->f_size);
  return call.reply;
}

qpx_packet *fsdir_lseek(qpx_call &call) {
  const qpx_packet *r = call.req;
  // The cast lets a client seek backwards: 0xFFFFFFF0 becomes -16.
  qpx_lseek(r->fdsc, static_cast<int32_t>(r->offset), r->mode, r->inode, call.reply, r->req);
  return call.reply;
}
