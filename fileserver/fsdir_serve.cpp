/*
 * Unpacks the header fields of a search request and passes them with text, reply and connection to
 * the search functions.
 */
#include "fsdir_serve.h"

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
