// Dispatcher of the redirector's requests.
#pragma once

#include <cstdint>

#include "qpx_conn.h"
#include "qpx_packet.h"

// Handles one request: picks its handler by transfer and request code, lets it
// fill the reply, completes the reply header and delivers it with
// copy_pkt_to_bridge. request lies in guest memory (real-mode redirector) or
// in the monitor's packet buffer (Windows-side redirector).
void qpx_server(const qpx_packet *request, qpx_conn *conn);

// Last nonzero response code sent; GET_EXT_ERROR reports it.
extern uint8_t qpx_last_error;

// Generated AUTOEXEC.BAT: serving count (GET_INIT_DATA sets 2, each close of
// its descriptor takes one off) and the descriptor fake_open handed out.
extern int fake_file_mode;
extern int fake_file_desc;
constexpr const char FAKE_FILE_NAME[] = "\\AUTOEXEC.BAT";

// One request as the handlers are given it.
struct qpx_call {
  const qpx_packet *req;  // aligned copy of the request (IN area)
  const char *text;       // its text part, NUL-terminated; empty for reads and writes
  uint32_t text_len;      // bytes of text before the terminating NUL
  void *data;             // req_data_addr: region descriptor of a read or write, else text
  qpx_packet *reply;      // OUT area, header cleared but for fdsc
  qpx_conn *conn;
};

// Serves a request; answers the packet that holds the reply (usually
// call.reply), or nullptr when no reply is to be delivered.
using qpx_serve_fn = qpx_packet *(*)(qpx_call &call);
