/*
 * Takes one request through its whole course: clear the reply header, copy and check the request,
 * run the handler, complete the header and deliver the reply. The handler is chosen in dispatch by
 * transfer form and request code. The process-wide qpx_last_error and the state of the generated
 * file live here, while the packets belong to the connection.
 */
#include "qpx_server.h"

#include <cerrno>
#include <cstring>

#include "monitor_services.h"
#include "qpx_log.h"
#include "qpx_names.h"
#include "qpx_request.h"
#include "qpx_routes.h"
#include "vxllog.h"

uint8_t qpx_last_error;
int fake_file_mode;
int fake_file_desc = -1;

namespace {

// Transfer form of a transfer code; false for an unknown code.
bool form_of(uint8_t xmit, qpx_form *form) {
  switch (xmit) {
    case QPX_XMIT_NEW: case 1: *form = FORM_NEW; return true;
    case QPX_XMIT_NEW_MTF: case 2: *form = FORM_FIRST; return true;
    case QPX_XMIT_EXT_MTF: case 3: *form = FORM_MIDDLE; return true;
    case QPX_XMIT_EXT: case 4: *form = FORM_LAST; return true;
    case QPX_XMIT_ACK: *form = FORM_ACK; return true;
  }
  return false;
}

qpx_packet *serve_invalid(qpx_call &call, uint8_t req) {
  if (dbgEnable & QPX_LOG_REQUESTS) debug_printf("invalid function: %d\n", req);
  call.reply->res = RESP_INVALID_FUNCTION;
  return call.reply;
}

// A path on a drive that the server does not serve reaches no host file.
qpx_packet *serve_no_drive(qpx_call &call, uint8_t req) {
  debug_printf("%s: drive %d is not served\n", req_name(req), call.req->drvNum);
  call.reply->res = RESP_DRIVE_INVALID;
  call.reply->xmitCode = QPX_XMIT_NEW;
  return call.reply;
}

qpx_packet *dispatch(qpx_call &call, uint8_t xmit, uint8_t req) {
  qpx_form form;
  // Without a known form there is no index into the route's cells, so this comes before the log
  // and the lookup.
  if (!form_of(xmit, &form)) return serve_invalid(call, req);
  log_request(call, form);
  const qpx_route *route = qpx_find_route(req);
  if (route == nullptr || route->serve[form] == nullptr) return serve_invalid(call, req);
  // Tested after the route, so an unsupported request on a refused drive gets
  // RESP_INVALID_FUNCTION, not RESP_DRIVE_INVALID.
  if (call.conn->drive_refused && qpx_needs_drive(*route, call)) return serve_no_drive(call, req);
  return route->serve[form](call);
}

}  // namespace

void qpx_server(const qpx_packet *request, qpx_conn *conn) {
  qpx_packet *reply = reinterpret_cast<qpx_packet *>(conn->cur.out);
  // Clears the 40 bytes from offset 24 on; link, before them, belongs to the transport and stays.
  memset(reinterpret_cast<uint8_t *>(reply) + QPX_REPLY_CLEAR_FROM, 0,
         QPX_HDR_SIZE - QPX_REPLY_CLEAR_FROM);

  qpx_call call;
  bool well_formed = take_request(request, conn, &call);
  const uint8_t req = call.req->req, seq = call.req->seq;
  // Set in the OUT area only, so a handler that returns another packet has to fill in fdsc itself.
  reply->fdsc = call.req->fdsc;
  errno = 0;

  qpx_packet *out;
  if (well_formed) {
    out = dispatch(call, call.req->xmitCode, req);
  } else {
    reply->res = RESP_DATA_INVALID;
    out = reply;
  }
  // Nothing is delivered, and the connection's reply and reply_len keep their former values.
  if (out == nullptr) return;

  // A success leaves the earlier error in place for a later REQ_GET_EXT_ERROR.
  if (out->res != RESP_SUCCESS) qpx_last_error = out->res;
  out->select = QPX_SEL_BRIDGE;
  out->req = req;
  out->seq = seq;
  conn->cur.reply_len = copy_pkt_to_bridge(out);
  conn->cur.reply = out;
}
