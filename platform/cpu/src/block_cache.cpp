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

uint64_t chunks(unsigned lo, unsigned hi) {  // 64-byte chunks of page bytes [lo, hi)
  const unsigned first = lo >> 6, last = (hi - 1) >> 6;
  const uint64_t upto = last == 63 ? ~0ull : (2ull << last) - 1;
  return upto & ~((1ull << first) - 1);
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
  k.blocks_used = k.insns_used = k.bytes_used = 0;
  k.code.used = 0;
  std::memset(k.written, 0, sizeof k.written);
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
  p->mask = 0;
  for (Block** at = &p->blocks; *at;) {
    if (*at == b) *at = b->page_next;
    else {
      p->mask |= chunks((*at)->lo, (*at)->hi);
      at = &(*at)->page_next;
    }
  }
  if (!p->blocks) {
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
}

Block* make_block(Cpu& c, uint32_t lin, uintptr_t host_page, uint32_t mode) {
  BlockCache& k = *c.cache;
  if (k.blocks_used == BlockCache::Blocks || k.insns_used + MaxBlockInsns + 1 > BlockCache::Insns ||
      k.bytes_used + 0x1000 > BlockCache::Bytes || (!k.free_pages && !find_page(k, host_page)) ||
      !code_room(k))
    flush_all(c);
  Block& b = k.block[k.blocks_used];
  TInsn* out = &k.insn[k.insns_used];
  const unsigned n = decode_block(c, b, out, host_page);
  if (n == 0) return nullptr;
  ++k.blocks_used;
  k.insns_used += b.ninsns;
  b.insns = out;
  b.count = uint16_t(n);
  uint8_t* copy = &k.byte[k.bytes_used];
  std::memcpy(copy, reinterpret_cast<const uint8_t*>(host_page) + b.lo, b.hi - b.lo);
  k.bytes_used += (b.hi - b.lo + 3u) & ~3u;
  b.bytes = copy;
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
    p->mask = 0;
    p->blocks = nullptr;
    CodePage*& ph = k.page_hash[page_hash(host_page)];
    p->next = ph;
    ph = p;
    protect(c, host_page);
  }
  b.page = p;
  b.page_next = p->blocks;
  p->blocks = &b;
  p->mask |= chunks(b.lo, b.hi);
  if (c.engine == Engine::Translate) translate_block(c, b);
  return &b;
}

}  // namespace

THREADED Exit* leave_block(Cpu* c, const TInsn* ip) {
  c->s.icount += ip->idx;
  c->s.eip = ip->eip;
  c->cur = nullptr;
  return nullptr;
}

void next_gen(Cpu& c) {
  if (++c.gen == 0xFFFFFFF0u) {  // wraps: nothing of the old generations may survive
    c.gen = c.sync_gen = 1;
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
      if (b->host_page != host_page ||
          (b->gen < c.sync_gen &&
           std::memcmp(b->bytes, reinterpret_cast<const uint8_t*>(host_page) + b->lo, b->hi - b->lo) != 0)) {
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

void drop_code(Cpu& c, uintptr_t frame, unsigned off, unsigned size) {
  if (!c.cache) return;
  CodePage* p = find_page(*c.cache, frame);
  if (!p) return;
  const unsigned lo = off, hi = lo + size > 0x1000 ? 0x1000 : lo + size;
  if (!(p->mask & chunks(lo, hi))) return;
  for (Block* b = p->blocks; b;) {
    Block* next = b->page_next;  // stays on the page (p is freed only with its last block)
    if (b->lo < hi && lo < b->hi) {
      c.cache->written[(frame >> 12) % BlockCache::WrittenPages] = frame;
      drop(c, b);
    }
    b = next;
  }
}

uint8_t* code_write(Cpu& c, uint32_t lin, unsigned size) {
  const uintptr_t frame = c.tlb[(lin >> 12) & (TlbSize - 1)].addend + (lin & ~0xFFFu);  // within one page
  drop_code(c, frame, lin & 0xFFF, size);
  return reinterpret_cast<uint8_t*>(frame + (lin & 0xFFF));
}

void leave_running_block(Cpu& c) {
  if (c.running && c.running->gen) drop(c, c.running);
}

void free_blocks(Cpu& c) {
  if (c.cache) code_close(c.cache->code);
  delete c.cache;
  c.cache = nullptr;
}

}  // namespace cpu
