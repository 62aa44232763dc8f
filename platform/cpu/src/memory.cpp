// Paging, the software TLB and physical memory.
#include "block.h"

namespace cpu {

namespace {

uint8_t* frame_of(const Cpu& c, uint32_t phys) {
  uint32_t pfn = phys >> 12;
  return pfn < c.bus.frame_count ? c.bus.frames[pfn] : nullptr;
}

// A device access: its owner may write guest memory, the running block
// included, so the block ends after this instruction.
void device_access(Cpu& c) {
  sync_point(c);
  leave_running_block(c);
}

uint32_t phys_read(Cpu& c, uint32_t pa, unsigned size) {
  if (uint8_t* f = frame_of(c, pa)) {
    uint32_t v = 0;
    std::memcpy(&v, f + (pa & 0xFFF), size);
    return v;
  }
  if (c.bus.mmio_read) {
    device_access(c);
    return c.bus.mmio_read(c.bus.ctx, pa, size);
  }
  return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Every write that does not go through a TLB entry's wtag comes here (or
// to code_write): the blocks it overlaps are dropped.
void phys_write(Cpu& c, uint32_t pa, unsigned size, uint32_t v) {
  if (uint8_t* f = frame_of(c, pa)) {
    drop_code(c, reinterpret_cast<uintptr_t>(f), pa & 0xFFF, size);
    std::memcpy(f + (pa & 0xFFF), &v, size);
    return;
  }
  if (c.bus.mmio_write) {
    device_access(c);
    c.bus.mmio_write(c.bus.ctx, pa, size, v);
  }
}

constexpr uint32_t PteP = 1, PteW = 2, PteU = 4, PteA = 0x20, PteD = 0x40;

// Walks the page tables as the processor does (A and D set on success).
// Returns false with the #PF error code on a fault. writable tells whether
// later writes of the same privilege need no walk (rights and D present).
bool walk(Cpu& c, uint32_t lin, bool write, bool user, uint32_t& phys, uint32_t& err,
          bool& writable) {
  if (!(c.s.cr0 & Cr0PG)) {
    phys = lin & c.a20_mask;
    writable = true;
    return true;
  }
  err = (write ? 2u : 0u) | (user ? 4u : 0u);
  uint32_t pde_addr = ((c.s.cr3 & ~0xFFFu) | ((lin >> 20) & 0xFFC)) & c.a20_mask;
  uint32_t pde = phys_read(c, pde_addr, 4);
  if (!(pde & PteP)) return false;
  if (!(pde & PteA)) phys_write(c, pde_addr, 4, pde |= PteA);
  uint32_t pte_addr = ((pde & ~0xFFFu) | ((lin >> 10) & 0xFFC)) & c.a20_mask;
  uint32_t pte = phys_read(c, pte_addr, 4);
  if (!(pte & PteP)) return false;
  const uint32_t both = pde & pte;
  bool may_write;
  if (user) {
    if (!(both & PteU)) { err |= 1; return false; }
    may_write = both & PteW;
  } else {
    may_write = (both & PteW) || !(c.s.cr0 & Cr0WP);
  }
  if (write && !may_write) { err |= 1; return false; }
  uint32_t want = pte | PteA | (write ? PteD : 0);
  if (want != pte) phys_write(c, pte_addr, 4, pte = want);
  phys = ((pte & ~0xFFFu) | (lin & 0xFFF)) & c.a20_mask;
  writable = may_write && (pte & PteD);
  return true;
}

// A page holding a data breakpoint stays out of the TLB: its accesses take
// the slow path, which watches them.
bool watched_page(const Cpu& c, uint32_t page) {
  for (unsigned i = 0; i < c.watch_count; ++i)
    if ((c.watch[i].lo & ~0xFFFu) == page || (c.watch[i].hi & ~0xFFFu) == page) return true;
  return false;
}

void fill(Cpu& c, uint32_t lin, uint32_t phys, bool write, bool writable) {
  uint8_t* f = frame_of(c, phys);
  if (!f) return;
  if (c.watch_count && watched_page(c, lin & ~0xFFFu)) return;
  TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  uint32_t page = lin & ~0xFFFu;
  if (e.rtag != page) e.wtag = e.ctag = 1;
  e.rtag = page;
  if (write || writable) {
    if (code_page(c, reinterpret_cast<uintptr_t>(f))) e.ctag = page;
    else e.wtag = page;
  }
  e.addend = reinterpret_cast<uintptr_t>(f) - page;
  if (!user_mode(c)) c.tlb_super = true;
}

// Translates every page of [lin, lin+size) before any byte moves.
struct Span {
  uint32_t p0, p1, first;
};
Span translate_span(Cpu& c, uint32_t lin, unsigned size, bool write, bool user) {
  Span s{};
  s.first = 0x1000 - (lin & 0xFFF);
  if (s.first > size) s.first = size;
  bool same_class = user == user_mode(c);
  bool wb;
  uint32_t err;
  if (!walk(c, lin, write, user, s.p0, err, wb)) { c.s.cr2 = lin; raise(c, VecPF, err); }
  if (same_class) fill(c, lin, s.p0, write, wb);
  if (s.first < size) {
    uint32_t l2 = lin + s.first;
    if (!walk(c, l2, write, user, s.p1, err, wb)) { c.s.cr2 = l2; raise(c, VecPF, err); }
    if (same_class) fill(c, l2, s.p1, write, wb);
  }
  return s;
}

}  // namespace

uint32_t translate(Cpu& c, uint32_t lin, bool write, bool user) {
  return translate_span(c, lin, 1, write, user).p0;
}

namespace {

// Data breakpoints hit by an access: their DR6 bits for the trap after the instruction.
void watch_access(Cpu& c, uint32_t lin, unsigned size, bool write) {
  const uint32_t last = lin + (size - 1);
  for (unsigned i = 0; i < c.watch_count; ++i) {
    const Watch& w = c.watch[i];
    if ((write || w.reads) && lin <= w.hi && last >= w.lo) c.pending_db |= w.bit;
  }
}

uint32_t read_span(Cpu& c, uint32_t lin, unsigned size, bool user) {
  Span s = translate_span(c, lin, size, false, user);
  if (s.first == size) return phys_read(c, s.p0, size);
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= phys_read(c, i < s.first ? s.p0 + i : s.p1 + (i - s.first), 1) << (8 * i);
  return v;
}

void write_span(Cpu& c, uint32_t lin, unsigned size, uint32_t v, bool user) {
  Span s = translate_span(c, lin, size, true, user);
  if (s.first == size) return phys_write(c, s.p0, size, v);
  for (unsigned i = 0; i < size; ++i)
    phys_write(c, i < s.first ? s.p0 + i : s.p1 + (i - s.first), 1, (v >> (8 * i)) & 0xFF);
}

}  // namespace

uint32_t read_slow(Cpu& c, uint32_t lin, unsigned size, bool user) {
  if (c.watch_count) watch_access(c, lin, size, false);
  return read_span(c, lin, size, user);
}
void write_slow(Cpu& c, uint32_t lin, unsigned size, uint32_t v, bool user) {
  if (c.watch_count) watch_access(c, lin, size, true);
  write_span(c, lin, size, v, user);
}
uint32_t read_code(Cpu& c, uint32_t lin) { return read_span(c, lin, 1, user_mode(c)); }

void probe_write(Cpu& c, unsigned seg, uint32_t off, unsigned size) {
  translate_span(c, seg_addr(c, seg, off, size, RightWrite), size, true, user_mode(c));
}

bool probe_fetch(Cpu& c, uint32_t lin) {
  uint32_t phys, err;
  bool wb;
  if (!walk(c, lin, false, user_mode(c), phys, err, wb)) return false;
  fill(c, lin, phys, false, wb);
  return true;
}

const uint8_t* sys_page_host(Cpu& c, uint32_t page) {
  uint32_t phys, err;
  bool wb;
  if (!walk(c, page, false, false, phys, err, wb)) return nullptr;
  return frame_of(c, phys);
}

void probe_lin_write(Cpu& c, uint32_t lin, unsigned size) {
  translate_span(c, lin, size, true, user_mode(c));
}
void probe_lin_read(Cpu& c, uint32_t lin, unsigned size) {
  translate_span(c, lin, size, false, user_mode(c));
}

uint32_t read_sys(Cpu& c, uint32_t lin, unsigned size) { return read_span(c, lin, size, false); }
void write_sys(Cpu& c, uint32_t lin, unsigned size, uint32_t v) { write_span(c, lin, size, v, false); }

void tlb_flush(Cpu& c) {
  for (TlbEntry& e : c.tlb) e.rtag = e.wtag = e.ctag = 1;
  next_gen(c);  // blocks are found again through the new translations
  c.tlb_cr0 = c.s.cr0;
  c.tlb_cr3 = c.s.cr3;
  c.tlb_cr4 = c.s.cr4;
  c.tlb_cpl = c.s.cpl;
  c.tlb_super = false;
}

void tlb_cpl_changed(Cpu& c) {
  if (user_mode(c) && c.tlb_super) tlb_flush(c);
  c.tlb_cpl = c.s.cpl;
}

void flush_tlb(Cpu* c) { tlb_flush(*c); }

void set_a20(Cpu* c, bool enabled) {
  const uint32_t mask = enabled ? 0xFFFFFFFFu : ~(1u << 20);
  if (mask == c->a20_mask) return;
  c->a20_mask = mask;
  tlb_flush(*c);
  leave_running_block(*c);  // it may have been decoded from other bytes
}
bool a20(const Cpu* c) { return c->a20_mask == 0xFFFFFFFFu; }

void invlpg(Cpu* c, uint32_t linear) {
  TlbEntry& e = c->tlb[(linear >> 12) & (TlbSize - 1)];
  e.rtag = e.wtag = e.ctag = 1;
  next_gen(*c);
}

namespace {
bool linear_copy(Cpu* c, uint32_t lin, uint8_t* buf, uint32_t size, bool user, bool write) {
  while (size) {
    uint32_t n = 0x1000 - (lin & 0xFFF);
    if (n > size) n = size;
    uint32_t phys, err;
    bool wb;
    if (!walk(*c, lin, write, user, phys, err, wb)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (write) phys_write(*c, phys + i, 1, buf[i]);
      else buf[i] = uint8_t(phys_read(*c, phys + i, 1));
    }
    lin += n;
    buf += n;
    size -= n;
  }
  return true;
}
}  // namespace

bool read_linear(Cpu* c, uint32_t linear, void* out, uint32_t size, bool user) {
  return linear_copy(c, linear, static_cast<uint8_t*>(out), size, user, false);
}
bool write_linear(Cpu* c, uint32_t linear, const void* in, uint32_t size, bool user) {
  return linear_copy(c, linear, static_cast<uint8_t*>(const_cast<void*>(in)), size, user, true);
}

namespace {
// Every byte of [addr, addr+size) lies in a frame of the bus.
bool backed(const Cpu& c, uint32_t addr, uint32_t size) {
  for (uint64_t a = addr & ~0xFFFu; a < uint64_t(addr) + size; a += 0x1000)
    if (a > 0xFFFFFFFFu || !frame_of(c, uint32_t(a))) return false;
  return true;
}
}  // namespace

bool read_physical(Cpu* c, uint32_t addr, void* out, uint32_t size) {
  if (!backed(*c, addr, size)) return false;
  auto* b = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(phys_read(*c, addr + i, 1));
  return true;
}
bool write_physical(Cpu* c, uint32_t addr, const void* in, uint32_t size) {
  if (!backed(*c, addr, size)) return false;
  auto* b = static_cast<const uint8_t*>(in);
  for (uint32_t i = 0; i < size; ++i) phys_write(*c, addr + i, 1, b[i]);
  return true;
}

}  // namespace cpu
