// The slow paths of translated code: flags made whole, memory accesses
// that miss the TLB or touch a page with code, segment faults.
#include "threaded.h"
#include "translate.h"

namespace cpu {

namespace {
template <class T> void* read(Cpu* c, uint32_t lin) {
  store<T>(&c->tx_bounce, T(read_slow(*c, lin, sizeof(T), user_mode(*c))));
  return &c->tx_bounce;
}
// A page the TLB holds for writing (a page with code among them) needs no
// walk: its write goes through write_host, which drops the code it overlaps.
template <class T> bool held_for_write(const Cpu* c, uint32_t lin) {
  const TlbEntry& e = c->tlb[(lin >> 12) & (TlbSize - 1)];
  const uint32_t last_page = (lin + (sizeof(T) - 1)) & ~0xFFFu;
  return e.wtag == last_page || e.ctag == last_page;
}
template <class T> void* modify(Cpu* c, uint32_t lin) {
  c->tx_lin = lin;
  if (held_for_write<T>(c, lin)) {
    store<T>(&c->tx_bounce, load<T>(reinterpret_cast<const void*>(c->tlb[(lin >> 12) & (TlbSize - 1)].addend + lin)));
    return &c->tx_bounce;
  }
  probe_lin_write(*c, lin, sizeof(T));
  return read<T>(c, lin);
}
template <class T> void modified(Cpu* c) {
  write_mem<T>(c, c->tx_lin, load<T>(&c->tx_bounce));
}
}  // namespace

TXCALL void* tx_modify1(Cpu* c, uint32_t lin) { return modify<uint8_t>(c, lin); }
TXCALL void* tx_modify2(Cpu* c, uint32_t lin) { return modify<uint16_t>(c, lin); }
TXCALL void* tx_modify4(Cpu* c, uint32_t lin) { return modify<uint32_t>(c, lin); }
TXCALL void tx_modified1(Cpu* c) { modified<uint8_t>(c); }
TXCALL void tx_modified2(Cpu* c) { modified<uint16_t>(c); }
TXCALL void tx_modified4(Cpu* c) { modified<uint32_t>(c); }
TXCALL uint32_t tx_settle(Cpu* c) {
  settle_flags(*c);
  return c->s.eflags & ArithFlags;
}
TXCALL void* tx_read1(Cpu* c, uint32_t lin) { return read<uint8_t>(c, lin); }
TXCALL void* tx_read2(Cpu* c, uint32_t lin) { return read<uint16_t>(c, lin); }
TXCALL void* tx_read4(Cpu* c, uint32_t lin) { return read<uint32_t>(c, lin); }
TXCALL void tx_write1(Cpu* c, uint32_t lin, uint32_t v) { write_mem<uint8_t>(c, lin, uint8_t(v)); }
TXCALL void tx_write2(Cpu* c, uint32_t lin, uint32_t v) { write_mem<uint16_t>(c, lin, uint16_t(v)); }
TXCALL void tx_write4(Cpu* c, uint32_t lin, uint32_t v) { write_mem<uint32_t>(c, lin, v); }
TXCALL void tx_seg_fault(Cpu* c, uint32_t seg) { raise_seg(*c, seg); }
TXCALL void tx_gp_fault(Cpu* c) { raise_gp0(*c); }

}  // namespace cpu
