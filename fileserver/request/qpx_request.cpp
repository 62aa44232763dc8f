/*
 * Copies a request into the connection's IN area and checks its lengths and addresses on the way,
 * so that the dispatcher works on an aligned copy. take_request branches on the request code:
 * reads and writes get their region descriptors checked by edds_in_guest, while other requests get
 * their text copied and terminated. A guest_room of 0 is taken to mean that the pointer lies
 * outside guest memory, in the transport's own buffer.
 */
#include "qpx_request.h"

#include <cstring>

#include "qpx_log.h"
#include "vxllog.h"

namespace {

void refuse(const char *why, const qpx_packet &hdr) {
  if (dbgEnable & QPX_LOG_REQUESTS)
    debug_printf("bad packet: req %d t_cnt %u: %s\n", hdr.req, hdr.t_cnt, why);
}

}  // namespace

bool edds_in_guest(const edds *ed) {
  if (ed == nullptr) return false;
  // A descriptor in guest memory must lie there whole; one in the transport's
  // own buffer was bounded by the transport.
  uint32_t room = guest_room(ed);
  if (room != 0 && room < sizeof(edds)) return false;
  // memcpy avoids an unaligned access, and the check and the loop below then use the same region
  // count.
  edds hdr;
  memcpy(&hdr, ed, sizeof hdr);
  // The subtraction cannot wrap, because a nonzero room below sizeof(edds) has already been turned
  // away.
  if (room != 0 && room - sizeof(edds) < hdr.ed_num_used * uint32_t{sizeof(edds_region)})
    return false;
  const edds_region *regions = edds_regions(ed);
  for (uint16_t i = 0; i < hdr.ed_num_used; i++) {
    edds_region r;
    memcpy(&r, &regions[i], sizeof r);
    // An empty region passes whatever its address is.
    if (r.edp_size != 0 && guest_addr(r.edp_paddr, r.edp_size) == nullptr) return false;
  }
  return true;
}

bool take_request(const qpx_packet *request, qpx_conn *conn, qpx_call *call) {
  uint8_t *in = conn->cur.in;
  qpx_packet *copy = reinterpret_cast<qpx_packet *>(in);
  char *text = reinterpret_cast<char *>(qpx_text(copy));
  *call = {copy, text, 0, nullptr, reinterpret_cast<qpx_packet *>(conn->cur.out), conn};

  uint32_t room = guest_room(request);
  if (room == 0) room = QPX_PACKET_MAX;
  if (room < QPX_HDR_SIZE) {
    // The caller still echoes req, seq and fdsc, so what exists of the header is kept and the rest
    // is zero. With a room of 30, fdsc (offsets 28 and 29) survives and t_cnt reads as 0.
    memset(in, 0, QPX_HDR_SIZE);
    memcpy(in, request, room);
    text[0] = '\0';
    refuse("header outside guest memory", *copy);
    return false;
  }
  memcpy(in, request, QPX_HDR_SIZE);
  text[0] = '\0';

  if (qpx_is_read_write(copy->req)) {
    // t_cnt counts data in guest regions here, not text.
    call->data = req_data_addr(request);
    if (!edds_in_guest(static_cast<const edds *>(call->data))) {
      refuse("data regions outside guest memory", *copy);
      return false;
    }
    // A null reply descriptor is accepted, while a null request descriptor was refused above.
    const edds *reply_data = static_cast<const edds *>(resp_data_addr(request));
    if (reply_data != nullptr && !edds_in_guest(reply_data)) {
      refuse("reply regions outside guest memory", *copy);
      return false;
    }
    return true;
  }

  // With a room of 100 the text may have at most 36 bytes. The IN area needs one byte beyond
  // text_size, because a text of full length still gets its NUL.
  uint32_t limit = conn->cur.text_size;
  if (limit > room - QPX_HDR_SIZE) limit = room - QPX_HDR_SIZE;
  if (copy->t_cnt > limit) {
    refuse("text longer than the packet", *copy);
    return false;
  }
  memcpy(text, qpx_text(request), copy->t_cnt);
  text[copy->t_cnt] = '\0';
  call->text_len = copy->t_cnt;
  call->data = text;
  return true;
}
