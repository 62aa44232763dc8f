// Decoding a block for the threaded engine: the instructions of one page
// from CS:EIP, each with its handler and operands, up to the one that ends
// the block; forward direct jumps within the page are followed, and a
// compare before a conditional jump is fused with it.
#include "threaded.h"

namespace cpu {

// Tests the address size first, then the segment's bit in flat_mask or small_mask, then whether
// there is an index register. Both masks are part of the block's key (block_mode), so a block is
// only found again under the masks its forms were chosen for.
MemForm mem_form(const Cpu& c, const Insn& in) {
  const bool idx = in.index < 8;
  if (in.a32) {
    if (c.flat_mask >> in.seg & 1) return idx ? MemForm::FlatIdx32 : MemForm::Flat32;
    return idx ? MemForm::AnyIdx32 : MemForm::Any32;
  }
  if (c.small_mask >> in.seg & 1) return idx ? MemForm::SmallIdx16 : MemForm::Small16;
  return idx ? MemForm::AnyIdx16 : MemForm::Any16;
}

// A missing base or index points at c.zero, so a handler can add both without testing for them.
void set_mem_operands(Cpu& c, TInsn& t, const Insn& in) {
  t.r2 = in.base < 8 ? static_cast<void*>(&c.s.r[in.base]) : &c.zero;
  t.x = in.index < 8 ? &c.s.r[in.index] : &c.zero;
}

// Byte registers 4 to 7 are the high bytes of the first four registers, so an index into r would
// give the wrong one.
void* reg_operand(Cpu& c, unsigned i, unsigned size) {
  return size == 1 ? static_cast<void*>(&reg8(c, i)) : &c.s.r[i];
}

namespace {

bool conditional_jump(const Insn& in) {
  return in.two ? (in.op >= 0x80 && in.op <= 0x8F) : (in.op >= 0x70 && in.op <= 0x7F);
}
bool direct_jump(const Insn& in) { return !in.two && (in.op == 0xEB || in.op == 0xE9); }

// The first chooser to give a handler wins. The generic handler takes what is left, and ends the
// block unless the instruction is straight.
Chosen choose(Cpu& c, TInsn& t) {
  Chosen ch = choose_alu(c, t, t.in);
  if (!ch.fn) ch = choose_move(c, t, t.in);
  if (!ch.fn) ch = choose_control(c, t, t.in);
  if (!ch.fn) ch = choose_far(c, t, t.in);
  if (!ch.fn) ch = choose_x87(c, t, t.in);
  if (!ch.fn) {
    const bool straight = t.in.straight;
    ch = Chosen{generic_handler(!straight), straight ? BlockEnd::None : BlockEnd::Dispatch, 0};
    if (straight) t.flags |= TSavesEsp;
  }
  return ch;
}

}  // namespace

unsigned decode_block(Cpu& c, Block& b, TInsn* out, uintptr_t host_page) {
  const Segment& cs = c.s.seg[SegCS];
  const uint32_t page = (cs.base + c.s.eip) & ~0xFFFu;
  const uint8_t* mem = reinterpret_cast<const uint8_t*>(host_page);
  uint32_t eip = c.s.eip;
  unsigned n = 0, lo = 0x1000, hi = 0;
  bool ended = false;
  b.exits[0] = b.exits[1] = Exit{0, 0, nullptr};
  while (n < MaxBlockInsns && !ended) {
    const uint32_t lin = cs.base + eip;
    if ((lin & ~0xFFFu) != page || eip > cs.limit) break;
    const unsigned off = lin & 0xFFF;
    unsigned avail = 0x1000 - off;
    // Compared before adding 1, as limit - eip + 1 wraps to 0 for eip 0 and limit 0xFFFFFFFF. With
    // base 0, limit 0x104F and eip 0x1040, 0xF is below 0xFBF and avail becomes 0x10.
    if (cs.limit - eip < avail - 1) avail = cs.limit - eip + 1;
    uint8_t buf[FetchBuf] = {};
    std::memcpy(buf, mem + off, avail < MaxLen ? avail : MaxLen);
    TInsn& t = out[n];
    t = TInsn{};
    if (!decode_at(c, buf, avail, t.in)) break;  // crosses the page or the limit: run alone
    t.eip = eip;
    t.idx = uint16_t(n);
    t.exit = b.exits;
    const Chosen ch = choose(c, t);
    t.fn = ch.fn;
    if (off < lo) lo = off;
    if (off + t.in.len > hi) hi = off + t.in.len;
    ++n;
    const uint32_t next = eip + t.in.len;
    switch (ch.end) {
      case BlockEnd::None:
        eip = next;
        break;
      case BlockEnd::Direct:
        // Only forward: following a backward jump would decode a loop over and over until
        // MaxBlockInsns.
        if (direct_jump(t.in) && ch.target > eip && ((cs.base + ch.target) & ~0xFFFu) == page) {
          t.fn = jump_on_handler();
          eip = ch.target;
          break;
        }
        b.exits[0].eip = ch.target;
        ended = true;
        break;
      case BlockEnd::Branch:
        b.exits[0].eip = next;
        b.exits[1].eip = ch.target;
        if (n >= 2 && conditional_jump(t.in)) {
          TInsn& prev = out[n - 2];
          // Not so when prev is a followed jump that landed here from further back. The
          // conditional jump keeps its own entry after fusing, so count and idx stay the same.
          if (prev.eip + prev.in.len == eip)
            if (TFn fused = choose_fused(c, prev, t.cc)) {
              prev.fn = fused;
              prev.cc = t.cc;
              prev.flags |= TFused;
            }
        }
        ended = true;
        break;
      case BlockEnd::Indirect:
      case BlockEnd::Dispatch:
        ended = true;
        break;
      case BlockEnd::JumpOn:
        break;
    }
  }
  // b's range and ninsns are not set here, so the caller must not use b.
  if (n == 0) return 0;
  b.ninsns = uint16_t(n);
  if (!ended) {  // the block stops before the next instruction: it falls through to it
    // After 256 instructions this is out[256], hence the extra room. Its idx is n, so leaving here
    // counts all the instructions before it, while the returned count omits it.
    TInsn& t = out[n];
    t = TInsn{};
    t.fn = fall_handler();
    t.eip = eip;
    t.idx = uint16_t(n);
    t.exit = b.exits;
    b.exits[0].eip = eip;
    b.ninsns = uint16_t(n + 1);
  }
  b.lo = uint16_t(lo);
  b.hi = uint16_t(hi);
  return n;
}

}  // namespace cpu
