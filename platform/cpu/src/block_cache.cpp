// The cache of decoded blocks: lookup by key, the checks on entry in a new
// generation, the pages of code and the blocks a write drops.
#include "block.h"
#include "threaded.h"
#include "translate.h"

#include <new>

namespace cpu {

namespace {

constexpr uint32_t CodeBytes = 4u << 20;  // the translator's code buffer

unsigned block_hash(uint32_t lin, uint32_t mode) {
  return (lin ^ (lin >> 12) ^ (mode * 0x9E37u)) & (BlockCache::Hash - 1);
}
unsigned page_hash(uintptr_t host) { return (host >> 12) & (BlockCache::PageHash - 1); }

CodePage* find_page(const BlockCache& k, uintptr_t host_page) {
  for (CodePage* p = k.page_hash[page_hash(host_page)]; p; p = p->next)
    if (p->host == host_page) return p;
  return nullptr;
}

// Bits [lo, hi) of a page's map of held bytes, a word at a time.
template <class Word, class F> void each_word(Word* held, unsigned lo, unsigned hi, F f) {
  while (lo < hi) {
    const unsigned bit = lo & 31, n = hi - lo < 32 - bit ? hi - lo : 32 - bit;
    f(held[lo >> 5], (n == 32 ? ~0u : (1u << n) - 1) << bit);
    lo += n;
  }
}
inline __attribute__((always_inline)) bool any_held(const CodePage& p, unsigned lo, unsigned hi) {
  if ((lo & 31) + (hi - lo) <= 32) return !none_held_in_word(p.held, lo, hi - lo);
  bool any = false;
  each_word(p.held, lo, hi, [&](const uint32_t& x, uint32_t m) { any |= (x & m) != 0; });
  return any;
}

// The page offset of an instruction of b.
unsigned offset_of(const Block& b, const TInsn& t) { return (b.cs_base + t.eip) & 0xFFF; }

// Sets (or clears) the bits of b's instructions.
void mark(CodePage& p, const Block& b, bool held) {
  for (unsigned i = 0; i < b.count; ++i) {
    const unsigned o = offset_of(b, b.insns[i]);
    each_word(p.held, o, o + b.insns[i].in.len, [&](uint32_t& w, uint32_t m) { w = held ? w | m : w & ~m; });
  }
}

// An instruction of b lies on a byte of [lo, hi).
bool overlaps(const Block& b, unsigned lo, unsigned hi) {
  if (b.hi <= lo || hi <= b.lo) return false;
  for (unsigned i = 0; i < b.count; ++i) {
    const unsigned o = offset_of(b, b.insns[i]);
    if (o < hi && lo < o + b.insns[i].in.len) return true;
  }
  return false;
}

// b's instructions are still the bytes it was decoded from; bytes between
// them that were written since are taken into its copy.
bool same_code(Block& b) {
  const uint8_t* page = reinterpret_cast<const uint8_t*>(b.host_page);
  if (std::memcmp(b.bytes, page + b.lo, b.hi - b.lo) == 0) return true;
  for (unsigned i = 0; i < b.count; ++i) {
    const TInsn& t = b.insns[i];
    const unsigned o = offset_of(b, t);
    // An immediate that translated code reads from the page may change.
    const unsigned len = t.in.len - (t.flags & TImmOnPage ? live_imm_size(t.in) : 0);
    if (std::memcmp(b.bytes + (o - b.lo), page + o, len) != 0) return false;
  }
  std::memcpy(b.bytes, page + b.lo, b.hi - b.lo);
  return true;
}

// TLB entries that let writes to the page through without a check take
// ctag instead of wtag, and back.
void protect(Cpu& c, uintptr_t host_page) {
  for (TlbEntry& e : c.tlb)
    if (e.wtag != 1 && e.addend + e.wtag == host_page) {
      e.ctag = e.wtag;
      e.wtag = 1;
    }
}
void unprotect(Cpu& c, uintptr_t host_page) {
  for (TlbEntry& e : c.tlb)
    if (e.ctag != 1 && e.addend + e.ctag == host_page) {
      e.wtag = e.ctag;
      e.ctag = 1;
    }
}

void reset_cache(Cpu& c) {
  BlockCache& k = *c.cache;
  std::memset(k.hash, 0, sizeof k.hash);
  std::memset(k.page_hash, 0, sizeof k.page_hash);
  k.free_pages = nullptr;
  for (CodePage& p : k.page) {
    p.host = 0;
    p.next = k.free_pages;
    k.free_pages = &p;
  }
  c.wr_frame = 0;
  k.spare = nullptr;
  k.blocks_used = k.insns_used = k.bytes_used = 0;
  k.code.used = 0;
  std::memset(k.written, 0, sizeof k.written);
  std::memset(k.imm_written, 0, sizeof k.imm_written);
  for (TlbEntry& e : c.tlb)
    if (e.ctag != 1) {
      e.wtag = e.ctag;
      e.ctag = 1;
    }
}

// Everything is dropped (a pool is full, or the generations wrap).
void flush_all(Cpu& c) {
  reset_cache(c);
  ++c.cache->flushes;
  next_gen(c);
}

void drop(Cpu& c, Block* b) {
  BlockCache& k = *c.cache;
  for (Block** at = &k.hash[block_hash(b->lin, b->mode)]; *at; at = &(*at)->hash_next)
    if (*at == b) {
      *at = b->hash_next;
      break;
    }
  CodePage* p = b->page;
  for (Block** at = &p->blocks; *at; at = &(*at)->page_next)
    if (*at == b) {
      *at = b->page_next;
      break;
    }
  if (p->blocks) {  // its bytes stay held where another block's instructions lie on them
    mark(*p, *b, false);
    for (Block* o = p->blocks; o; o = o->page_next)
      if (o->lo < b->hi && b->lo < o->hi) mark(*p, *o, true);
  } else {
    if (c.wr_page == p) c.wr_frame = 0;
    unprotect(c, p->host);
    for (CodePage** at = &k.page_hash[page_hash(p->host)]; *at; at = &(*at)->next)
      if (*at == p) {
        *at = p->next;
        break;
      }
    p->host = 0;
    p->next = k.free_pages;
    k.free_pages = p;
  }
  b->gen = 0;
  // A dropped block leaves at whichever of its instructions comes next.
  for (unsigned i = 0; i < b->ninsns; ++i) b->insns[i].fn = leave_block;
  if (b != c.running) k.spare = b;  // none of its handlers is running
}

Block* make_block(Cpu& c, uint32_t lin, uintptr_t host_page, uint32_t mode) {
  BlockCache& k = *c.cache;
  if (k.blocks_used == BlockCache::Blocks || k.insns_used + MaxBlockInsns + 1 > BlockCache::Insns ||
      k.bytes_used + 0x1000 > BlockCache::Bytes || (!k.free_pages && !find_page(k, host_page)) ||
      !code_room(k))
    flush_all(c);
  Block* spare = k.spare;
  k.spare = nullptr;
  Block& b = k.block[k.blocks_used];
  TInsn* out = &k.insn[k.insns_used];
  const unsigned n = decode_block(c, b, out, host_page);
  if (n == 0) return nullptr;
  ++k.blocks_used;
  b.count = uint16_t(n);
  if (spare && spare->room >= b.ninsns) {
    std::memcpy(static_cast<void*>(spare->insns), out, b.ninsns * sizeof(TInsn));
    b.insns = spare->insns;
    b.room = spare->room;
  } else {
    b.insns = out;
    b.room = b.ninsns;
    k.insns_used += b.ninsns;
  }
  const unsigned size = b.hi - b.lo;
  if (spare && spare->byte_room >= size) {
    b.bytes = spare->bytes;
    b.byte_room = spare->byte_room;
  } else {
    b.bytes = &k.byte[k.bytes_used];
    b.byte_room = uint16_t((size + 3u) & ~3u);
    k.bytes_used += b.byte_room;
  }
  std::memcpy(b.bytes, reinterpret_cast<const uint8_t*>(host_page) + b.lo, size);
  b.lin = lin;
  b.cs_base = c.s.seg[SegCS].base;
  b.cs_limit = c.s.seg[SegCS].limit;
  b.mode = mode;
  b.gen = c.gen;
  b.host_page = host_page;
  Block*& head = k.hash[block_hash(lin, mode)];
  b.hash_next = head;
  head = &b;
  CodePage* p = find_page(k, host_page);
  if (!p) {
    p = k.free_pages;
    k.free_pages = p->next;
    p->host = host_page;
    p->blocks = nullptr;
    std::memset(p->held, 0, sizeof p->held);
    CodePage*& ph = k.page_hash[page_hash(host_page)];
    p->next = ph;
    ph = p;
    protect(c, host_page);
  }
  b.page = p;
  b.page_next = p->blocks;
  p->blocks = &b;
  mark(*p, b, true);
  if (c.engine == Engine::Translate) translate_block(c, b);
  return &b;
}

}  // namespace

unsigned live_imm_size(const Insn& in) {
  if (in.two || in.lock) return 0;
  const unsigned b = in.op, wide = in.o32 ? 4 : 2;
  if ((b < 0x40 && (b & 7) == 4) || b == 0x80 || b == 0x83 || b == 0xA8 || (b >= 0xB0 && b <= 0xB7)) return 1;
  if ((b < 0x40 && (b & 7) == 5) || b == 0x81 || b == 0xA9 || (b >= 0xB8 && b <= 0xBF)) return wide;
  if ((b == 0xC6 || b == 0xC7) && in.reg == 0) return b == 0xC6 ? 1 : wide;
  return 0;
}

void refresh_imm(const Block& b, TInsn& t) {
  const unsigned o = offset_of(b, t);
  const uint8_t* page = reinterpret_cast<const uint8_t*>(b.host_page);
  const unsigned size = live_imm_size(t.in);
  uint32_t imm = 0;
  std::memcpy(&imm, page + o + t.in.len - size, size);
  t.in.imm = t.in.op == 0x83 ? uint32_t(int32_t(int8_t(imm))) : imm;  // sign-extended at decode
  std::memcpy(b.bytes + (o - b.lo), page + o, t.in.len);
}

THREADED Exit* leave_block(Cpu* c, const TInsn* ip) {
  c->s.icount += ip->idx;
  c->s.eip = ip->eip;
  c->cur = nullptr;
  return nullptr;
}

void next_gen(Cpu& c) {
  if (++c.gen == 0xFFFFFFF0u) {  // wraps: nothing of the old generations may survive
    c.gen = c.sync_gen = 1;
    c.desc_gen = 0;
    if (c.cache) {
      reset_cache(c);
      ++c.cache->flushes;
    }
  }
}

void sync_point(Cpu& c) {
  next_gen(c);
  c.sync_gen = c.gen;
}

Block* find_block(Cpu& c) {
  if (!c.cache) {
    c.cache = new (std::nothrow) BlockCache();
    if (!c.cache) return nullptr;
    if (c.engine == Engine::Translate) code_open(c.cache->code, CodeBytes);
    reset_cache(c);
  }
  const Segment& cs = c.s.seg[SegCS];
  const uint32_t eip = c.s.eip, lin = cs.base + eip;
  if (eip > cs.limit) return nullptr;
  const TlbEntry& t = c.tlb[(lin >> 12) & (TlbSize - 1)];
  if (t.rtag != (lin & ~0xFFFu) && (!probe_fetch(c, lin) || t.rtag != (lin & ~0xFFFu))) return nullptr;
  const uintptr_t host_page = t.addend + (lin & ~0xFFFu);
  const uint32_t mode = block_mode(c);
  for (Block* b = c.cache->hash[block_hash(lin, mode)]; b; b = b->hash_next) {
    if (b->lin != lin || b->mode != mode || b->cs_base != cs.base || b->cs_limit != cs.limit) continue;
    if (b->gen != c.gen) {
      if (b->host_page != host_page || (b->gen < c.sync_gen && !same_code(*b))) {
        drop(c, b);
        break;
      }
      b->gen = c.gen;
    }
    return b;
  }
  return make_block(c, lin, host_page, mode);
}

bool code_page(const Cpu& c, uintptr_t host_page) { return c.cache && find_page(*c.cache, host_page); }

namespace {

// The handler of an instruction whose immediate was written: the
// immediate is read again from the page, and its own handler runs.
THREADED Exit* reread_imm(Cpu* c, const TInsn* ip) {
  TInsn& t = *const_cast<TInsn*>(ip);  // of the running block, which owns it
  refresh_imm(*c->running, t);
  t.fn = t.threaded;
  return t.fn(c, ip);
}

enum class Touch : uint8_t {
  Kept,        // only an immediate read as the instruction runs: the block is kept
  ImmInCode,   // only such an immediate, held in translated code: the block is dropped
  Code,        // anything else: the block is dropped
};

// What a write of bytes [lo, hi) does to b: of its instructions, touching
// only the immediate of one that reads it as it runs keeps it: translated
// code that reads it from the page needs nothing; a handler reads it again
// before it runs next (its handler stands in t.threaded meanwhile).
Touch touch(Block& b, unsigned lo, unsigned hi) {
  TInsn* hit = nullptr;
  unsigned run_end = 0;  // instructions before it are in a translated run
  bool in_run = false;
  for (unsigned i = 0; i < b.count; ++i) {
    TInsn& t = b.insns[i];
    if (t.run_end) run_end = t.run_end;
    const unsigned o = offset_of(b, t), end = o + t.in.len;
    if (o < hi && lo < end) {
      const unsigned imm = live_imm_size(t.in);
      if (hit || !imm || lo < end - imm || t.fn == leave_block) return Touch::Code;
      hit = &t;
      in_run = i < run_end;
    }
  }
  if (!hit) return Touch::Code;
  if (hit->flags & TImmOnPage) return Touch::Kept;
  if (in_run) return Touch::ImmInCode;
  if (hit->fn != reread_imm) {
    hit->threaded = hit->fn;
    hit->fn = reread_imm;
  }
  return Touch::Kept;
}

// The blocks with instructions on bytes [lo, hi) of the page are dropped,
// or read the immediate they hold there again.
void drop_held(Cpu& c, CodePage* p, unsigned lo, unsigned hi) {
  const uintptr_t frame = p->host;
  for (Block* b = p->blocks; b;) {
    Block* next = b->page_next;  // stays on the page (p is freed only with its last block)
    if (overlaps(*b, lo, hi)) {
      const Touch t = touch(*b, lo, hi);
      (t == Touch::Code ? c.cache->written : c.cache->imm_written)[(frame >> 12) % BlockCache::WrittenPages] = frame;
      if (t != Touch::Kept) drop(c, b);
    }
    b = next;
  }
}

// Bytes [off, off+size) of the host page are being written.
inline __attribute__((always_inline)) void check_write(Cpu& c, uintptr_t frame, unsigned off, unsigned size) {
  CodePage* p = c.wr_page;  // writes to code pages come in runs on one page
  if (c.wr_frame != frame) {
    p = find_page(*c.cache, frame);
    if (!p) return;
    c.wr_page = p;
    c.wr_frame = frame;
    c.wr_held = p->held;
  }
  const unsigned hi = off + size > 0x1000 ? 0x1000 : off + size;
  if (any_held(*p, off, hi)) drop_held(c, p, off, hi);
}

}  // namespace

void drop_code(Cpu& c, uintptr_t frame, unsigned off, unsigned size) {
  if (c.cache) check_write(c, frame, off, size);
}

uint8_t* code_write(Cpu& c, uint32_t lin, unsigned size) {
  const uintptr_t frame = c.tlb[(lin >> 12) & (TlbSize - 1)].addend + (lin & ~0xFFFu);  // within one page
  check_write(c, frame, lin & 0xFFF, size);  // ctag is set only while the cache holds the page
  return reinterpret_cast<uint8_t*>(frame + (lin & 0xFFF));
}

void leave_running_block(Cpu& c) {
  if (c.running && c.running->gen) drop(c, c.running);
}

void free_blocks(Cpu& c) {
  if (c.cache) code_close(c.cache->code);
  delete c.cache;
  c.cache = nullptr;
  c.wr_frame = 0;
}

}  // namespace cpu
