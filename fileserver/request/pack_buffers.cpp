// Packet buffers of the connection: sizing, allocation and installation.
#include <cstdlib>
#include <cstring>

#include "qpx_conn.h"
#include "vxllog.h"

namespace {

// Largest text size a client may be granted.
uint32_t text_limit() {
  const char *v = getenv("QPX_MAX_PACK_TEXT");
  if (v == nullptr) return QPX_TEXT_LIMIT_DEFAULT;
  // Base 0 accepts decimal, hex or octal. Text that is not a number parses as 0 and so gives the
  // minimum.
  unsigned long n = strtoul(v, nullptr, 0);
  if (n < QPX_TEXT_LIMIT_MIN) return QPX_TEXT_LIMIT_MIN;
  return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// IN holds a copy of the request plus a terminating NUL for its text.
uint64_t in_area_size(uint32_t text) { return (uint64_t{text} + QPX_HDR_SIZE + 4) & ~uint64_t{3}; }
// For a text size of 1024 this gives 1088 bytes and IN takes 1092, so a whole set needs 1092 + 3 *
// 1088 = 4356 bytes.
uint64_t out_area_size(uint32_t text) { return (uint64_t{text} + QPX_HDR_SIZE + 3) & ~uint64_t{3}; }

// The same area of another buffer set.
qpx_packet *same_area(const pack_buf_desc &from, const pack_buf_desc &to) {
  // Only the start address of an area matches; a null reply matches none and stays null in the new
  // set.
  const uint8_t *r = reinterpret_cast<const uint8_t *>(from.reply);
  uint8_t *area = nullptr;
  if (r == from.out) area = to.out;
  else if (r == from.ra1) area = to.ra1;
  else if (r == from.ra2) area = to.ra2;
  return reinterpret_cast<qpx_packet *>(area);
}

}  // namespace

void clear_pack_desc(pack_buf_desc *desc) { memset(desc, 0, sizeof *desc); }

uint32_t set_pack_text_size(qpx_conn *conn, uint32_t size) {
  uint32_t limit = text_limit();
  if (size > limit) size = limit;
  debug_printf("Change text size to %u bytes\n", size);

  uint64_t in_size = in_area_size(size), out_size = out_area_size(size);
  uint64_t needed = in_size + 3 * out_size;

  pack_buf_desc set;
  // A second call before installation builds on the set already pending, so an allocation it holds
  // is reused or freed, not lost.
  if (conn->pending) set = conn->next;
  else clear_pack_desc(&set);
  uint32_t existing = set.base != nullptr ? set.size : conn->cur.size;

  if (needed > existing) {
    debug_printf("Allocating packet buffer (%llu bytes)\n", static_cast<unsigned long long>(needed));
    // The total is computed in 64 bits but stored in 32, so a larger one counts as a failed
    // allocation. Returning before conn is written leaves its state as it was.
    uint8_t *base = needed <= UINT32_MAX ? static_cast<uint8_t *>(calloc(1, needed)) : nullptr;
    if (base == nullptr) {
      debug_printf("Can't allocate memory\n");
      return 0;
    }
    // This releases only an earlier pending allocation. The current buffers stay in use until
    // update_pack_buffers replaces them.
    free(set.base);
    set.size = static_cast<uint32_t>(needed);
    set.base = base;
    set.in = base;
    set.out = set.in + in_size;
    set.ra1 = set.out + out_size;
    set.ra2 = set.ra1 + out_size;
    set.reply = nullptr;
    set.reply_len = 0;
    set.in_room = size + QPX_HDR_SIZE;
    set.out_room = size + QPX_HDR_SIZE;
    debug_printf("New buffer %p, IN %p, OUT %p, RA1 %p, RA2 %p\n", static_cast<void *>(set.base),
                 static_cast<void *>(set.in), static_cast<void *>(set.out),
                 static_cast<void *>(set.ra1), static_cast<void *>(set.ra2));
    debug_printf("Size IN %u (avail %u) OUT %u (avail %u)\n", static_cast<uint32_t>(in_size),
                 set.in_room, static_cast<uint32_t>(out_size), set.out_room);
  } else {
    debug_printf("Not changing (new/old) buffer size (%u bytes)\n", existing);
  }
  // If the existing buffer is large enough, only the text size changes. A null base then tells
  // update_pack_buffers to keep the current buffers.
  set.text_size = size;
  conn->next = set;
  conn->pending = 1;
  return size;
}

void update_pack_buffers(qpx_conn *conn) {
  if (!conn->pending) return;
  debug_printf("Updating network packet buffers\n");
  pack_buf_desc &cur = conn->cur, &next = conn->next;
  if (next.base != nullptr) {
    if (cur.base != nullptr) {
      // Contents move to the new set, cut to the smaller room so that neither the read nor the
      // write leaves its area.
      memcpy(next.in, cur.in, cur.in_room < next.in_room ? cur.in_room : next.in_room);
      uint32_t room = cur.out_room < next.out_room ? cur.out_room : next.out_room;
      memcpy(next.out, cur.out, room);
      memcpy(next.ra1, cur.ra1, room);
      memcpy(next.ra2, cur.ra2, room);
      // This must come before the free and the assignments below, because it compares reply with
      // the old area addresses.
      cur.reply = same_area(cur, next);
      free(cur.base);
    }
    cur.size = next.size;
    cur.base = next.base;
    cur.in = next.in;
    cur.out = next.out;
    cur.ra1 = next.ra1;
    cur.ra2 = next.ra2;
    cur.in_room = next.in_room;
    cur.out_room = next.out_room;
    debug_printf("Changed packet buffer, now %u bytes at %p\n", cur.size,
                 static_cast<void *>(cur.base));
    debug_printf("...packet sizes: in %u out %u\n", cur.in_room, cur.out_room);
  }
  if (next.text_size != 0) {
    debug_printf("RW text size was %u, now %u\n", cur.text_size, next.text_size);
    cur.text_size = next.text_size;
  }
  conn->pending = 0;
  // cur now owns the allocation, so next is zeroed without a free; a pointer left here would be
  // released twice by free_pack_buffers.
  clear_pack_desc(&next);
}

void free_pack_buffers(qpx_conn *conn) {
  free(conn->cur.base);
  free(conn->next.base);
  clear_pack_desc(&conn->cur);
  clear_pack_desc(&conn->next);
  conn->pending = 0;
}
