// String instructions with REP/REPE/REPNE, interruptible between elements.
#include "core.h"
#include "exec.h"

#include <algorithm>

namespace cpu {

namespace {

// Used as a template argument, so each handler compiles down to the accesses of its own kind.
enum StrKind { Movs, Cmps, Stos, Lods, Scas, Ins, Outs };

// n counts from 1, so a run of 3000 elements looks at irq and stop_req after elements 1024 and
// 2048.
constexpr unsigned ChunkCheck = 1024;  // elements between checks for a pending stop

// Bits outside the address mask survive: with am 0xFFFF, 0x1234FFFF stepped by 1 becomes
// 0x12340000.
inline void advance(Cpu& c, unsigned r, uint32_t am, int32_t step) {
  c.s.r[r] = (c.s.r[r] & ~am) | ((c.s.r[r] + uint32_t(step)) & am);
}

// Index registers move only after the accesses, so a fault leaves them on the element that has to
// be repeated.
template <class T, StrKind K>
inline void one(Cpu& c, const Insn& in, uint32_t am, int32_t step) {
  const uint32_t si = c.s.r[ESI] & am, di = c.s.r[EDI] & am;
  if constexpr (K == Movs) {
    wr<T>(c, SegES, di, rd<T>(c, in.seg, si));
  } else if constexpr (K == Cmps) {
    T a = rd<T>(c, in.seg, si), b = rd<T>(c, SegES, di);
    set_lazy(c, LfSub, sizeof(T), T(a - b), a, b);
  } else if constexpr (K == Stos) {
    wr<T>(c, SegES, di, get_reg<T>(c, EAX));
  } else if constexpr (K == Lods) {
    set_reg<T>(c, EAX, rd<T>(c, in.seg, si));
  } else if constexpr (K == Scas) {
    T a = get_reg<T>(c, EAX), b = rd<T>(c, SegES, di);
    set_lazy(c, LfSub, sizeof(T), T(a - b), a, b);
  } else if constexpr (K == Ins) {
    // The destination is proven writable before the port is read, since a device read can't be
    // undone or repeated after a page fault.
    probe_write(c, SegES, di, sizeof(T));
    wr<T>(c, SegES, di, T(io_in(c, uint16_t(c.s.r[EDX]), sizeof(T))));
  } else {
    // The argument is read from memory before io_out is entered, so a faulting source never
    // reaches the port.
    io_out(c, uint16_t(c.s.r[EDX]), sizeof(T), rd<T>(c, in.seg, si));
  }
  if constexpr (K == Movs || K == Cmps || K == Lods || K == Outs) advance(c, ESI, am, step);
  if constexpr (K != Lods && K != Outs) advance(c, EDI, am, step);
}

// REP MOVS/STOS forward within one page of source and destination, on
// host memory directly. Returns the elements done (0: take the slow path).
template <class T, StrKind K>
uint32_t bulk(Cpu& c, const Insn& in, uint32_t am, uint32_t count) {
  constexpr uint32_t N = sizeof(T);
  if (N > 1 && align_checked(c)) return 0;  // element by element, for #AC
  const uint32_t di = c.s.r[EDI] & am, si = c.s.r[ESI] & am;
  uint32_t n = count;
  // Whole elements that fit before both the segment limit and the page end. With N = 4 and lin
  // ending in 0xFF6, 10 bytes remain and 2 elements fit; one that straddles the page gives 0.
  auto room = [&](unsigned seg, uint32_t off, uint8_t right) {
    const SegCheck& k = c.chk[seg];
    if ((k.rights & right) != right || off < k.lo || off > k.hi) return 0u;
    // 64-bit, because a limit of 0xFFFFFFFF with off 0 would overflow at the + 1. Capping at am
    // stops the run where a 16-bit offset wraps.
    uint64_t in_seg = (uint64_t(std::min(k.hi, am)) - off + 1) / N;
    uint32_t lin = c.s.seg[seg].base + off;
    uint32_t in_page = (0x1000 - (lin & 0xFFF)) / N;
    return uint32_t(std::min<uint64_t>(in_seg, in_page));
  };
  n = std::min(n, room(SegES, di, RightWrite));
  if (K == Movs) n = std::min(n, room(in.seg, si, RightRead));
  if (n == 0) return 0;
  const uint32_t dlin = c.s.seg[SegES].base + di;
  const TlbEntry& de = c.tlb[(dlin >> 12) & (TlbSize - 1)];
  const uint32_t dpage = dlin & ~0xFFFu;
  // No usable translation: the slow path walks the tables and raises any fault.
  if (de.wtag != dpage && de.ctag != dpage) return 0;
  if (K == Movs) {
    const uint32_t slin = c.s.seg[in.seg].base + si;
    if (c.tlb[(slin >> 12) & (TlbSize - 1)].rtag != (slin & ~0xFFFu)) return 0;
  }
  // A ctag match marks a page that holds decoded code, so its writes go through code_write rather
  // than straight to the host address.
  T* d = reinterpret_cast<T*>(de.wtag == dpage ? reinterpret_cast<uint8_t*>(de.addend + dlin)
                                               : code_write(c, dlin, n * N));
  if (K == Movs) {
    const uint32_t slin = c.s.seg[in.seg].base + si;
    const TlbEntry& se = c.tlb[(slin >> 12) & (TlbSize - 1)];
    // Looked up again after code_write; nothing has been copied or advanced yet, so returning 0 is
    // still possible.
    if (se.rtag != (slin & ~0xFFFu)) return 0;
    const T* src = reinterpret_cast<const T*>(se.addend + slin);
    // Element by element: overlapping copies repeat as the processor's do.
    for (uint32_t i = 0; i < n; ++i) {
      // With bytes and EDI = ESI + 1, each read sees the byte just written, so the first byte
      // fills the run. memmove would lose that.
      T v;
      std::memcpy(&v, src + i, N);
      std::memcpy(d + i, &v, N);
    }
    advance(c, ESI, am, int32_t(n * N));
  } else {
    const T v = get_reg<T>(c, EAX);
    for (uint32_t i = 0; i < n; ++i) std::memcpy(d + i, &v, N);
  }
  advance(c, EDI, am, int32_t(n * N));
  c.s.r[ECX] = (c.s.r[ECX] & ~am) | ((c.s.r[ECX] - n) & am);
  return n;
}

template <class T, StrKind K>
void string_op(Cpu& c, const Insn& in) {
  const uint32_t am = in.a32 ? 0xFFFFFFFFu : 0xFFFFu;
  const int32_t step = (c.s.eflags & FlagDF) ? -int32_t(sizeof(T)) : int32_t(sizeof(T));
  if (K == Ins || K == Outs) check_io(c, uint16_t(c.s.r[EDX]), sizeof(T));
  if (!in.rep) {
    one<T, K>(c, in, am, step);
    return;
  }
  const bool single = c.s.eflags & FlagTF;
  // Single-stepping needs a stop after each element, and bulk handles ascending addresses only.
  if ((K == Movs || K == Stos) && !single && step > 0) {
    while (uint32_t count = c.s.r[ECX] & am) {
      if (!bulk<T, K>(c, in, am, count)) break;
      if (c.irq.load(std::memory_order_relaxed) || c.stop_req.load(std::memory_order_relaxed)) {
        // With elements left, EIP goes back to this instruction to resume it; with none left it is
        // complete and EIP stays past it.
        if (c.s.r[ECX] & am) c.s.eip = c.insn_eip;
        return;
      }
    }
  }
  for (unsigned n = 1; (c.s.r[ECX] & am) != 0; ++n) {
    one<T, K>(c, in, am, step);
    advance(c, ECX, am, -1);
    if (K == Cmps || K == Scas) {
      // Condition 4 is ZF set. REPE ends on the first mismatch, REPNE on the first match, with ECX
      // already counted down: a match on the third of 5 elements leaves 2.
      bool zf = condition(c, 4);
      if (in.rep == 0xF3 ? !zf : zf) return;
    }
    // Tested before the stop check, so a finished instruction is not started again.
    if ((c.s.r[ECX] & am) == 0) return;
    if (single || c.pending_db || (n % ChunkCheck == 0 &&
                   (c.irq.load(std::memory_order_relaxed) || c.stop_req.load(std::memory_order_relaxed)))) {
      c.s.eip = c.insn_eip;  // resumes with the updated registers
      return;
    }
  }
}

template <StrKind K>
void install_kind(OpRow* t, unsigned op) {
  set_row(t, op, string_op<uint8_t, K>, string_op<uint8_t, K>, 0);
  // The odd opcode takes its element size from the operand size: words first, then doublewords.
  set_row(t, op + 1, string_op<uint16_t, K>, string_op<uint32_t, K>, 0);
}

}  // namespace

void install_string(OpRow* t) {
  install_kind<Movs>(t, 0xA4);
  install_kind<Cmps>(t, 0xA6);
  install_kind<Stos>(t, 0xAA);
  install_kind<Lods>(t, 0xAC);
  install_kind<Scas>(t, 0xAE);
  install_kind<Ins>(t, 0x6C);
  install_kind<Outs>(t, 0x6E);
}

}  // namespace cpu
