#include "diff_layout.h"

#include <cstring>

namespace diff {

namespace {

// A segment descriptor: raw 20-bit limit, access byte, flags nibble (G, D/B).
struct Desc {
  uint16_t sel;  // GDT offset, or LDT offset | 4
  uint32_t base, limit;
  uint8_t access, flags;
};
constexpr uint8_t G = 0x8, DB = 0x4;
constexpr uint8_t Code = 0x9A, CodeExecOnly = 0x98, CodeConforming = 0x9E, Data = 0x92, DataReadOnly = 0x90,
                  DataAbsent = 0x12, CodeAbsent = 0x1A;
constexpr uint8_t dpl(unsigned d) { return uint8_t(d << 5); }

// The blocks of GDT segments of ring 1 (0x20..0x70) and ring 3 (0x80..0xD0).
constexpr uint16_t ring_block(unsigned cpl) { return cpl == 1 ? 0x20 : 0x80; }
enum : uint16_t {
  BCode32 = 0x00, BCode16 = 0x08, BCode32High = 0x10, BCode16High = 0x18, BData = 0x20, BData40 = 0x28,
  BData100Sp = 0x30, BData2C0 = 0x38, BReadOnly = 0x40, BExecOnly = 0x48, BAbsent = 0x50,
};
constexpr uint16_t Ring0Code = 0x08, Ring0Data = 0x10, LdtDesc = 0x18, Conforming32 = 0x78, ZeroDesc = 0xF8;
constexpr uint16_t Gate32 = 0xD8, Gate16 = 0xE8;

// LDT selectors (TI set).
constexpr uint16_t ldt(unsigned i) { return uint16_t(i << 3 | 4); }
enum : unsigned {
  LData80 = 0, LCode32 = 1, LData200 = 2, LAbsent = 3,  // DPL 1; the same +4 for DPL 3
  LCode16 = 8, LReadOnly20 = 10, LCodeAbsent = 12, LConforming16 = 14, LZero = 15,
};
constexpr unsigned lring(unsigned cpl) { return cpl == 1 ? 0 : 4; }
constexpr unsigned lpair(unsigned cpl) { return cpl == 1 ? 0 : 1; }  // LDT entries 8-13 come in pairs

std::vector<Desc> descriptors() {
  std::vector<Desc> d = {
      // The stub's, accessed already: only Unicorn loads them.
      {Ring0Code, 0, 0xFFFFF, Code, G | DB},
      {Ring0Data, 0, 0xFFFFF, Data | 1, G | DB},
      {LdtDesc, LdtAt, LdtLimit, 0x82, 0},
      {Conforming32, 0, 0xFFFFF, uint8_t(CodeConforming | dpl(1)), G | DB},
      {ldt(LConforming16), 0, 0xFFFF, uint8_t(CodeConforming | dpl(1)), 0},
  };
  for (unsigned r : {1u, 3u}) {
    const uint16_t b = ring_block(r);
    const uint8_t p = dpl(r);
    d.push_back({uint16_t(b + BCode32), 0, 0xFFFFF, uint8_t(Code | p), G | DB});
    d.push_back({uint16_t(b + BCode16), 0, 0xFFFF, uint8_t(Code | p), 0});
    d.push_back({uint16_t(b + BCode32High), 0x800, 0xFFFFF, uint8_t(Code | p), G | DB});
    d.push_back({uint16_t(b + BCode16High), 0x800, 0xFFFF, uint8_t(Code | p), 0});
    d.push_back({uint16_t(b + BData), 0, 0xFFFFF, uint8_t(Data | p), G | DB});
    d.push_back({uint16_t(b + BData40), 0x40, 0xFFFFF, uint8_t(Data | p), G | DB});
    d.push_back({uint16_t(b + BData100Sp), 0x100, 0xFFFFF, uint8_t(Data | p), G});  // B clear: SP
    d.push_back({uint16_t(b + BData2C0), 0x2C0, 0xFFFFF, uint8_t(Data | p), G | DB});
    d.push_back({uint16_t(b + BReadOnly), 0, 0xFFFFF, uint8_t(DataReadOnly | p), G | DB});
    d.push_back({uint16_t(b + BExecOnly), 0, 0xFFFFF, uint8_t(CodeExecOnly | p), G | DB});
    d.push_back({uint16_t(b + BAbsent), 0, 0xFFFFF, uint8_t(DataAbsent | p), G | DB});
    const unsigned l = lring(r), q = lpair(r);
    d.push_back({ldt(l + LData80), 0x80, 0xFFFFF, uint8_t(Data | p), G | DB});
    d.push_back({ldt(l + LCode32), 0x400, 0xFFFFF, uint8_t(Code | p), G | DB});
    d.push_back({ldt(l + LData200), 0x200, 0xFFFFF, uint8_t(Data | p), G | DB});
    d.push_back({ldt(l + LAbsent), 0, 0xFFFFF, uint8_t(DataAbsent | p), G | DB});
    d.push_back({ldt(LCode16 + q), 0x400, 0xFFFF, uint8_t(Code | p), 0});
    d.push_back({ldt(LReadOnly20 + q), 0x20, 0xFFFFF, uint8_t(DataReadOnly | p), G | DB});
    d.push_back({ldt(LCodeAbsent + q), 0, 0xFFFFF, uint8_t(CodeAbsent | p), G | DB});
  }
  return d;
}

// Code descriptors are accessed from the start: Unicorn does not set the
// accessed bit of a code segment that a far transfer loads.
void put_desc(uint8_t* at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  if ((access & 0x18) == 0x18) access |= 1;
  at[0] = uint8_t(limit);
  at[1] = uint8_t(limit >> 8);
  at[2] = uint8_t(base);
  at[3] = uint8_t(base >> 8);
  at[4] = uint8_t(base >> 16);
  at[5] = access;
  at[6] = uint8_t(((limit >> 16) & 0xF) | flags << 4);
  at[7] = uint8_t(base >> 24);
}

Selectors make_selectors(unsigned cpl) {
  Selectors s;
  const uint16_t b = ring_block(cpl), c = uint16_t(cpl);
  const unsigned l = lring(cpl), q = lpair(cpl);
  auto with_rpl = [](uint16_t sel, unsigned rpl) { return uint16_t(sel | rpl); };
  for (uint16_t o : {BData, BData40, BData100Sp, BData2C0}) {
    s.data.push_back(with_rpl(uint16_t(b + o), cpl));
    s.stack.push_back(with_rpl(uint16_t(b + o), cpl));
  }
  for (unsigned i : {LData80, LData200}) {
    s.data.push_back(with_rpl(ldt(l + i), cpl));
    s.stack.push_back(with_rpl(ldt(l + i), cpl));
  }
  if (cpl == 1) {  // the outer ring's data too, and RPL 0
    s.data.push_back(uint16_t(ring_block(3) + BData40 + 3));
    s.data.push_back(uint16_t(ring_block(3) + BData + 1));
    s.data.push_back(uint16_t(ldt(lring(3) + LData200) | 3));
    s.data.push_back(uint16_t(b + BData2C0));
  }
  s.read_only = {with_rpl(uint16_t(b + BReadOnly), cpl), with_rpl(ldt(LReadOnly20 + q), cpl),
                 with_rpl(uint16_t(b + BCode32), cpl), with_rpl(uint16_t(b + BCode16High), cpl),
                 with_rpl(ldt(l + LCode32), cpl), uint16_t(Conforming32 | 3), uint16_t(ldt(LConforming16) | c)};
  if (cpl == 1) s.read_only.push_back(uint16_t(ring_block(3) + BReadOnly + 3));

  const uint16_t other = ring_block(cpl == 1 ? 3 : 1);
  s.data_faults = {with_rpl(uint16_t(b + BAbsent), cpl),    // #NP
                   with_rpl(ldt(l + LAbsent), cpl),         // #NP
                   with_rpl(uint16_t(b + BExecOnly), cpl),  // execute-only code
                   uint16_t(LdtDesc | c),                   // system descriptor
                   uint16_t(Gate32 | c),                    // gate
                   uint16_t(ZeroDesc | c), uint16_t(ldt(LZero) | c),
                   uint16_t(0x100 | c), uint16_t(0x1F8 | c),  // beyond the GDT
                   uint16_t(ldt(16) | c), uint16_t(ldt(0x40) | c)};  // beyond the LDT
  if (cpl == 3) {  // DPL below the CPL
    s.data_faults.push_back(uint16_t(other + BData + 3));
    s.data_faults.push_back(uint16_t(ldt(LData80) | 3));
    s.data_faults.push_back(uint16_t(other + BCode32 + 3));
  } else {  // RPL above the DPL
    s.data_faults.push_back(uint16_t(b + BData + 3));
    s.data_faults.push_back(uint16_t(ldt(LData200) | 2));
  }
  s.stack_faults = {with_rpl(uint16_t(b + BReadOnly), cpl),  // read-only
                    with_rpl(uint16_t(b + BCode32), cpl),    // code
                    with_rpl(uint16_t(b + BAbsent), cpl),    // #SS
                    with_rpl(ldt(l + LAbsent), cpl),         // #SS
                    uint16_t(other + BData + (cpl == 1 ? 1 : 3)),  // DPL other than the CPL
                    uint16_t(b + BData + (cpl == 1 ? 2 : 1)),      // RPL other than the CPL
                    0, uint16_t(LdtDesc | c), uint16_t(0x100 | c)};
  for (uint16_t o : {BCode32, BCode32High}) s.code[1].push_back({uint16_t(b + o + cpl), o == BCode32 ? 0u : 0x800u});
  s.code[1].push_back({uint16_t(ldt(l + LCode32) | c), 0x400});
  s.code[1].push_back({uint16_t(Conforming32 | c), 0});
  for (uint16_t o : {BCode16, BCode16High}) s.code[0].push_back({uint16_t(b + o + cpl), o == BCode16 ? 0u : 0x800u});
  s.code[0].push_back({uint16_t(ldt(LCode16 + q) | c), 0x400});
  s.code[0].push_back({uint16_t(ldt(LConforming16) | c), 0});
  // Not the conforming segments of DPL 1 at CPL 3: through a call gate
  // Unicorn takes the CPL from the segment's DPL.
  for (int size = 0; size < 2; ++size)
    for (const CodeTarget& t : s.code[size])
      if (cpl == 1 || ((t.sel & ~3u) != Conforming32 && (t.sel & ~3u) != ldt(LConforming16)))
        s.gate_code[size].push_back(t);
  s.code_faults = {uint16_t(other + BCode32 + c),        // DPL other than the CPL
                   uint16_t(b + BData + c),             // data
                   uint16_t(ldt(LCodeAbsent + q) | c),  // #NP
                   uint16_t(LdtDesc | c), 0, uint16_t(0x100 | c), uint16_t(ldt(16) | c)};
  if (cpl == 1) s.code_faults.push_back(uint16_t(b + BCode32 + 3));  // RPL above the CPL
  s.ring0_code = Ring0Code;
  s.ring0_data = Ring0Data;
  return s;
}

}  // namespace

const Window data_windows[] = {{DataAt, 0x800}, {0x6C00, 0x400}, {0x7000, 0x400}};
const unsigned data_window_count = sizeof data_windows / sizeof data_windows[0];
const Window table_windows[] = {{GdtAt, GdtLimit + 1}, {LdtAt, LdtLimit + 1}, {ProbeAt, ProbeSize}};
const unsigned table_window_count = sizeof table_windows / sizeof table_windows[0];
const Window paging_windows[] = {{PageDirAt, 4}, {PageTableAt, LinearPages * 4}};
const unsigned paging_window_count = sizeof paging_windows / sizeof paging_windows[0];

void write_tables(uint8_t* mem, bool paging) {
  std::memset(mem + GdtAt, 0, 0x1000);
  std::memset(mem + LdtAt, 0, 0x1000);
  for (const Desc& d : descriptors()) {
    const uint32_t table = (d.sel & 4) ? LdtAt : GdtAt;
    put_desc(mem + table + (d.sel & ~7u), d.base, d.limit, d.access, d.flags);
  }
  for (unsigned slot = 0; slot < GateSlots; ++slot)
    for (bool code32 : {false, true}) write_gate(mem, slot, code32, stream_code(3, code32), 0);
  // mov cr3,eax (EAX holds CR3 then); iret: Unicorn flushes its TLB there
  // (its register interface leaves it as it was). The stub writes nothing:
  // Unicorn leaks what it keeps on a page of code that is written.
  static const uint8_t stub[] = {0x0F, 0x22, 0xD8, 0xCF};
  std::memcpy(mem + StubAt, stub, sizeof stub);
  if (!paging) return;
  uint32_t* pd = reinterpret_cast<uint32_t*>(mem + PageDirAt);
  uint32_t* pt = reinterpret_cast<uint32_t*>(mem + PageTableAt);
  std::memset(pd, 0, 0x1000);
  std::memset(pt, 0, 0x1000);
  pd[0] = PageTableAt | 7;
  for (uint32_t page = 0; page < LinearPages; ++page)
    pt[page] = page << 12 | (page < (GdtAt >> 12) ? 7 : 3);  // the system pages are supervisor
  pt[StubAt >> 12] |= 0x20;  // accessed: only Unicorn runs the stub
}

uint16_t gate_selector(unsigned slot, bool code32) { return uint16_t((code32 ? Gate32 : Gate16) + slot * 8 + 3); }

void write_gate(uint8_t* mem, unsigned slot, bool code32, uint16_t target_sel, uint32_t offset) {
  uint8_t* g = mem + GdtAt + (gate_selector(slot, code32) & ~7u);
  g[0] = uint8_t(offset);
  g[1] = uint8_t(offset >> 8);
  g[2] = uint8_t(target_sel);
  g[3] = uint8_t(target_sel >> 8);
  g[4] = 0;
  g[5] = uint8_t(0x80 | dpl(3) | (code32 ? 0xC : 0x4));
  g[6] = uint8_t(offset >> 16);
  g[7] = uint8_t(offset >> 24);
}

const Selectors& selectors(unsigned cpl) {
  static const Selectors ring1 = make_selectors(1), ring3 = make_selectors(3);
  return cpl == 1 ? ring1 : ring3;
}

uint16_t stream_code(unsigned cpl, bool code32) {
  return uint16_t(ring_block(cpl) + (code32 ? BCode32 : BCode16) + cpl);
}
uint16_t stream_stack(unsigned cpl) { return uint16_t(ring_block(cpl) + BData + cpl); }

}  // namespace diff
