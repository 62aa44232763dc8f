// x87-arith-bench: nanoseconds per call of the 80-bit arithmetic (add,
// subtract, multiply, divide, the single and double conversions) on seeded
// operands of the kinds programs use most (normal values near one, normal
// results), at each precision control; prints figures, asserts nothing.
//
//   x87-arith-bench [ROUNDS [OPERATION]]   the best of ROUNDS timings (default
//       30) of every operation, or of the one named (for a profiler)
#include "x87_float.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using cpu::Fp80;
namespace x = cpu::x87;

constexpr unsigned Count = 1024, Repeats = 200;

struct Operands {
  Fp80 a[Count], b[Count];
  uint32_t single[Count];
  uint64_t dbl[Count];
};

// Normal values within a few binades of one, either sign.
void fill(Operands& o) {
  std::mt19937_64 g(0x0123456789ABCDEFull);
  for (unsigned i = 0; i < Count; ++i) {
    const uint64_t k = g();
    o.a[i] = x::make(k & 1, unsigned(x::Bias - 4 + int(k >> 8) % 9), g() | x::IntBit);
    o.b[i] = x::make((k >> 1) & 1, unsigned(x::Bias - 4 + int(k >> 16) % 9), g() | x::IntBit);
    o.single[i] = uint32_t(((k >> 24) & 1) << 31 | (127 - 4 + (k >> 32) % 9) << 23 | (g() & 0x7FFFFF));
    o.dbl[i] = ((k >> 40) & 1) << 63 | (1023 - 4 + (k >> 48) % 9) << 52 | (g() & 0xFFFFFFFFFFFFFull);
  }
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

volatile uint64_t sink;

// The best time of one call over `rounds` rounds of Repeats * Count calls.
template <typename F>
double time_op(unsigned rounds, F f) {
  double best = 1e9;
  for (unsigned r = 0; r < rounds; ++r) {
    uint64_t acc = 0;
    const double t0 = now();
    for (unsigned n = 0; n < Repeats; ++n)
      for (unsigned i = 0; i < Count; ++i) acc += f(i);
    const double t = (now() - t0) / (double(Repeats) * Count);
    sink = acc;
    if (t < best) best = t;
  }
  return best * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned rounds = argc > 1 ? unsigned(std::atoi(argv[1])) : 30;
  const char* only = argc > 2 ? argv[2] : nullptr;
  static Operands o;
  fill(o);
  struct Pc {
    const char* name;
    uint16_t cw;
  };
  const Pc pcs[] = {{"64", 0x037F}, {"53", 0x027F}, {"24", 0x007F}};
  std::printf("%-12s %8s %8s %8s   (ns per call; precision control)\n", "operation", "64", "53", "24");
  auto row = [&](const char* name, auto op) {
    if (only && std::strcmp(only, name) != 0) return;
    std::printf("%-12s", name);
    for (const Pc& p : pcs) std::printf(" %8.2f", time_op(rounds, [&](unsigned i) { return op(p.cw, i); }));
    std::printf("\n");
  };
  row("add", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::add(c, o.a[i], o.b[i], false).sig;
  });
  row("subtract", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::add(c, o.a[i], o.b[i], true).sig;
  });
  row("multiply", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::mul(c, o.a[i], o.b[i]).sig;
  });
  row("divide", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::div(c, o.a[i], o.b[i]).sig;
  });
  row("from_single", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::from_single(c, o.single[i]).sig;
  });
  row("from_double", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    return x::from_double(c, o.dbl[i]).sig;
  });
  row("to_single", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    uint32_t v = 0;
    x::to_single(c, o.a[i], v);
    return uint64_t(v);
  });
  row("to_double", [&](uint16_t cw, unsigned i) {
    x::Ctx c(cw);
    uint64_t v = 0;
    x::to_double(c, o.a[i], v);
    return v;
  });
  return 0;
}
