// String instructions with REP/REPE/REPNE, interruptible between elements.
#include "core.h"
#include "exec.h"

namespace cpu {

namespace {

enum StrKind { Movs, Cmps, Stos, Lods, Scas, Ins, Outs };

constexpr unsigned ChunkCheck = 1024;  // elements between checks for a pending stop

inline void advance(Cpu& c, unsigned r, uint32_t am, int32_t step) {
  c.s.r[r] = (c.s.r[r] & ~am) | ((c.s.r[r] + uint32_t(step)) & am);
}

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
    probe_write(c, SegES, di, sizeof(T));
    wr<T>(c, SegES, di, T(io_in(c, uint16_t(c.s.r[EDX]), sizeof(T))));
  } else {
    io_out(c, uint16_t(c.s.r[EDX]), sizeof(T), rd<T>(c, in.seg, si));
  }
  if constexpr (K == Movs || K == Cmps || K == Lods || K == Outs) advance(c, ESI, am, step);
  if constexpr (K != Lods && K != Outs) advance(c, EDI, am, step);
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
  for (unsigned n = 1; (c.s.r[ECX] & am) != 0; ++n) {
    one<T, K>(c, in, am, step);
    advance(c, ECX, am, -1);
    if (K == Cmps || K == Scas) {
      bool zf = condition(c, 4);
      if (in.rep == 0xF3 ? !zf : zf) return;
    }
    if ((c.s.r[ECX] & am) == 0) return;
    if (single || (n % ChunkCheck == 0 &&
                   (c.irq.load(std::memory_order_relaxed) || c.stop_req.load(std::memory_order_relaxed)))) {
      c.s.eip = c.insn_eip;  // resumes with the updated registers
      return;
    }
  }
}

template <StrKind K>
void install_kind(OpRow* t, unsigned op) {
  set_row(t, op, string_op<uint8_t, K>, string_op<uint8_t, K>, 0);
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
