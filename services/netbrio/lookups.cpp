#include "lookups.h"

#include <cstring>
#include <vector>

namespace {
// The entry being laid out: the structure and what follows it from the
// front, strings and addresses from the end downwards.
struct Layout {
  std::vector<uint8_t> bytes;
  uint32_t low = 0, high = 0;
  uint16_t selector = 0, offset = 0;
  bool fits = true;
};

Layout layout(uint32_t size, uint32_t fixed, uint16_t selector, uint16_t offset) {
  Layout l;
  l.bytes.assign(size, 0);
  l.low = fixed;
  l.high = size;
  l.selector = selector;
  l.offset = offset;
  l.fits = fixed <= size;
  return l;
}

uint32_t far_to(const Layout &l, uint32_t pos) { return uint32_t(uint16_t(l.offset + pos)) | uint32_t(l.selector) << 16; }

void put_u16(Layout &l, uint32_t pos, uint16_t v) {
  if (l.fits) memcpy(&l.bytes[pos], &v, 2);
}
void put_far(Layout &l, uint32_t pos, uint32_t far) {
  if (l.fits) memcpy(&l.bytes[pos], &far, 4);
}

// n bytes at the front; their position.
uint32_t put_low(Layout &l, const void *data, uint32_t n) {
  if (!l.fits || n > l.high - l.low) {
    l.fits = false;
    return 0;
  }
  uint32_t at = l.low;
  memcpy(&l.bytes[at], data, n);
  l.low += n;
  return at;
}
// n bytes from the end downwards; their position.
uint32_t put_high(Layout &l, const void *data, uint32_t n) {
  if (!l.fits || n > l.high - l.low) {
    l.fits = false;
    return 0;
  }
  l.high -= n;
  memcpy(&l.bytes[l.high], data, n);
  return l.high;
}
uint32_t put_string_low(Layout &l, const char *s) { return put_low(l, s, uint32_t(strlen(s) + 1)); }

// A list of far pointers to items placed from the end, ended by a zero
// pointer; the far pointer to the list. Items of length 0 are strings.
uint32_t put_list(Layout &l, char *const *items, uint32_t length) {
  std::vector<uint32_t> fars;
  for (char *const *p = items; p && *p && l.fits; ++p) {
    uint32_t n = length ? length : uint32_t(strlen(*p) + 1);
    fars.push_back(far_to(l, put_high(l, *p, n)));
  }
  fars.push_back(0);
  uint32_t at = put_low(l, fars.data(), uint32_t(fars.size() * 4));
  return far_to(l, at);
}

bool finish(const Layout &l, uint8_t *out) {
  if (!l.fits) return false;
  memcpy(out, l.bytes.data(), l.bytes.size());
  return true;
}
}  // namespace

bool copy_hostent(const hostent *h, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size) {
  Layout l = layout(size, 16, selector, offset);
  put_far(l, 0, far_to(l, put_string_low(l, h->h_name ? h->h_name : "")));
  put_far(l, 4, put_list(l, h->h_aliases, 0));
  put_u16(l, 8, uint16_t(h->h_addrtype));
  put_u16(l, 10, uint16_t(h->h_length));
  uint32_t length = h->h_length > 0 ? uint32_t(h->h_length) : 1;
  put_far(l, 12, put_list(l, h->h_addr_list, length));
  return finish(l, out);
}

bool copy_protoent(const protoent *p, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size) {
  Layout l = layout(size, 10, selector, offset);
  put_far(l, 0, far_to(l, put_string_low(l, p->p_name ? p->p_name : "")));
  put_far(l, 4, put_list(l, p->p_aliases, 0));
  put_u16(l, 8, uint16_t(p->p_proto));
  return finish(l, out);
}

bool copy_servent(const servent *s, uint16_t selector, uint16_t offset, uint8_t *out, uint32_t size) {
  Layout l = layout(size, 16, selector, offset);
  put_far(l, 0, far_to(l, put_string_low(l, s->s_name ? s->s_name : "")));
  put_far(l, 4, put_list(l, s->s_aliases, 0));
  put_u16(l, 8, uint16_t(s->s_port));
  put_far(l, 10, far_to(l, put_string_low(l, s->s_proto ? s->s_proto : "")));
  return finish(l, out);
}
