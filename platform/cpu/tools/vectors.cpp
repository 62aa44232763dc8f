/*
 * Extracts from one parsed test the registers and memory before the run, the captured end state,
 * the vector and the instruction bytes. Missing keys are tolerated: registers stay zero or
 * initial, lists come back empty. initial_memory sorts its bytes because TestMemory::read finds
 * them by binary search.
 */
#include "vectors.h"

#include <algorithm>

namespace cpu_tools {

// Indexed by VectorReg, so the order must follow that enum; read_regs uses these strings as JSON
// keys.
const char* const vector_reg_names[VectorRegCount] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                                      "es", "sp", "bp", "si", "di", "ip", "flags"};

bool TestMemory::read(uint32_t addr, unsigned size, uint32_t& value) const {
  value = 0;
  for (unsigned i = 0; i < size; ++i) {
    // Pairs order by address, then byte, so pairing with 0 finds the first entry at this address
    // whatever its value.
    auto it = std::lower_bound(bytes.begin(), bytes.end(), std::make_pair(addr + i, uint8_t(0)));
    if (it == bytes.end() || it->first != addr + i) return false;
    value |= uint32_t(it->second) << (8 * i);
  }
  return true;
}

void read_regs(const Json* j, Regs& r) {
  if (!j) return;
  for (int i = 0; i < VectorRegCount; ++i)
    if (const Json* v = j->get(vector_reg_names[i])) r.v[i] = uint32_t(v->integer());
}

Regs initial_regs(const Json& test) {
  Regs r{};
  if (const Json* init = test.get("initial")) read_regs(init->get("regs"), r);
  return r;
}

Regs final_regs(const Json& test) {
  Regs r = initial_regs(test);
  if (const Json* fin = test.get("final")) read_regs(fin->get("regs"), r);
  return r;
}

TestMemory initial_memory(const Json& test) {
  TestMemory m;
  const Json* init = test.get("initial");
  const Json* ram = init ? init->get("ram") : nullptr;
  if (!ram) return m;
  for (const Json& e : ram->items)
    if (e.items.size() == 2) m.bytes.emplace_back(uint32_t(e.items[0].integer()), uint8_t(e.items[1].integer()));
  std::sort(m.bytes.begin(), m.bytes.end());
  return m;
}

int expected_vector(const Json& test) {
  const Json* ex = test.get("exception");
  const Json* n = ex ? ex->get("number") : nullptr;
  // Absence cannot be 0, which is VecDE.
  return n ? int(n->integer()) : VecNone;
}

std::vector<uint8_t> test_bytes(const Json& test) {
  std::vector<uint8_t> b;
  if (const Json* j = test.get("bytes"))
    for (const Json& v : j->items) b.push_back(uint8_t(v.integer()));
  return b;
}

}  // namespace cpu_tools
