/*
 * Adapts dispatcher calls to the functions that do the work. Each handler takes its arguments from
 * the request packet and its text, has the result put into the call's reply and returns that same
 * reply. The handlers keep no state of their own. The four program-start handlers share one helper
 * and differ only in the flags that mark the first and last packet.
 */
#include "fsmisc_serve.h"

#include "site_attr.h"
#include "spool_print.h"
#include "uexec.h"

namespace {

// The pid travels back in f_size; a pid of 0 is answered as RESP_NO_SESSION.
qpx_packet *serve_uexec_part(qpx_call &call, int flags) {
  const qpx_packet &r = *call.req;
  const int pid = uexec(call.text, flags, static_cast<int>(call.text_len), r.f_size, r.offset,
                        r.mode);
  call.reply->f_size = static_cast<uint32_t>(pid);
  call.reply->res = pid != 0 ? RESP_SUCCESS : RESP_NO_SESSION;
  return call.reply;
}

}  // namespace

qpx_packet *serve_uexec(qpx_call &call) { return serve_uexec_part(call, UEXEC_FIRST | UEXEC_LAST); }
qpx_packet *serve_uexec_first(qpx_call &call) { return serve_uexec_part(call, UEXEC_FIRST); }
qpx_packet *serve_uexec_middle(qpx_call &call) { return serve_uexec_part(call, 0); }
qpx_packet *serve_uexec_last(qpx_call &call) { return serve_uexec_part(call, UEXEC_LAST); }

qpx_packet *serve_uwait(qpx_call &call) {
  uwait(call.req->mode, call.reply);
  return call.reply;
}

qpx_packet *serve_ukill(qpx_call &call) {
  ukill(static_cast<int>(call.req->f_size), call.req->fdsc, call.reply);
  return call.reply;
}

qpx_packet *serve_mapname(qpx_call &call) {
  // The mapped name may use only the room left in the output buffer after the packet header.
  qpx_mapname(call.text, call.req->mode, call.conn->cur.out_room - QPX_HDR_SIZE, call.reply);
  return call.reply;
}

qpx_packet *serve_site_attr(qpx_call &call) {
  qpx_site_attr(call.text, call.text_len, call.conn, call.reply);
  return call.reply;
}

qpx_packet *serve_nls_info(qpx_call &call) {
  qpx_nls_info(call.text, call.text_len, call.req->b_cnt, call.reply);
  return call.reply;
}

qpx_packet *serve_env_value(qpx_call &call) {
  qpx_env_value(call.text, call.reply);
  return call.reply;
}

qpx_packet *serve_spool(qpx_call &call) {
  print_spool(call.text);
  call.reply->res = RESP_SUCCESS;
  return call.reply;
}
