// The threaded engine's chain loop and its handlers of last resort: an
// instruction run by its row (generic), and the fall-through exit.
#include "threaded.h"

namespace cpu {

namespace {

// A straight instruction by its row, as the single-step loop runs it.
THREADED Exit* generic(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  c->insn_eip = ip->eip;
  c->insn_esp = c->s.r[ESP];
  c->s.eip = ip->eip + ip->in.len;
  ip->in.fn(*c, ip->in);
  NEXT;
}
// One that ends its block: the count and State are made whole first, and
// the dispatcher takes over after it.
THREADED Exit* generic_end(Cpu* c, const TInsn* ip) {
  c->s.icount += ip->idx;
  c->cur = nullptr;
  c->insn_eip = ip->eip;
  c->insn_esp = c->s.r[ESP];
  c->s.eip = ip->eip + ip->in.len;
  ip->in.fn(*c, ip->in);
  ++c->s.icount;
  return nullptr;
}
THREADED Exit* fall(Cpu* c, const TInsn* ip) {
  c->s.eip = ip->eip;
  return ip->exit;
}

}  // namespace

TFn generic_handler(bool ends_block) { return ends_block ? generic_end : generic; }
TFn fall_handler() { return fall; }

bool run_block_head(Cpu& c, Block* b, unsigned n) {
  TInsn& cut = b->insns[n];
  if (b->insns[n - 1].flags & TFused) return false;
  // A translated run across the cut gives way to its handlers.
  TInsn* split = nullptr;
  for (unsigned i = 0; i < n; ++i)
    if (b->insns[i].run_end > n) split = &b->insns[i];
  const TFn split_fn = split ? split->fn : nullptr;
  if (split) {
    split->fn = split->threaded;
    for (TInsn* t = split; t < &cut; ++t)  // the run's code read these from the page
      if (t->flags & TImmOnPage) refresh_imm(*b, *t);
  }
  const TFn fn = cut.fn;
  cut.fn = leave_block;
  c.running = b;
  b->insns->fn(&c, b->insns);
  c.running = nullptr;
  c.cur = nullptr;
  if (b->gen) {  // not dropped while it ran
    cut.fn = fn;
    if (split) split->fn = split_fn;
  }
  return true;
}

void run_blocks(Cpu& c, Block* b, uint64_t until) {
  for (;;) {
    c.running = b;
    Exit* x = b->insns->fn(&c, b->insns);
    c.running = nullptr;
    c.cur = nullptr;
    if (!x) return;
    c.s.icount += b->count;
    Block* n = x->link;
    if (x->gen != c.gen || x->eip != c.s.eip || n->gen != c.gen) {
      const uint32_t flushes = c.cache->flushes;
      n = find_block(c);
      if (!n) return;
      if (c.cache->flushes == flushes) {  // x is still the exit of a block
        x->link = n;
        x->gen = c.gen;
        x->eip = c.s.eip;
      }
    }
    if (n->count > until - c.s.icount) return;
    if (c.stop_req.load(std::memory_order_relaxed) ||
        (c.irq.load(std::memory_order_relaxed) && (c.s.eflags & FlagIF)))
      return;
    b = n;
  }
}

}  // namespace cpu
