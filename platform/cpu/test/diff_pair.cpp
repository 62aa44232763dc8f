#include "diff_pair.h"

#include <cstdio>
#include <cstring>

namespace diff {

namespace {

constexpr uint32_t NoIntr = ~0u;
constexpr uint32_t FlagsCompared = 0xCD5;  // CF PF AF ZF SF DF OF

const int uc_gprs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
const char* const gpr_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const int uc_segs[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                        UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
const char* const seg_names[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

uint16_t read_seg(uc_engine* uc, int reg) {
  uint16_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
uint32_t read32(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void write32(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }
void write_seg(uc_engine* uc, int reg, uint16_t v) { uc_reg_write(uc, reg, &v); }

template <class T>
const T& pick(Rng& r, const std::vector<T>& v) {
  return v[r.below(uint32_t(v.size()))];
}

}  // namespace

void print_faults(const uint64_t (&faults)[32]) {
  std::printf(" exceptions alike:");
  for (int v = 0; v < 32; ++v)
    if (faults[v]) std::printf(" #%d x%llu", v, (unsigned long long)faults[v]);
  std::printf("\n");
}

void for_seeds(const Setup& setup, uint64_t seeds, uint64_t (&faults)[32],
               const std::function<bool(Pair&, uint64_t)>& run_seed) {
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    Pair p(setup);
    const bool go_on = run_seed(p, seed);
    for (int v = 0; v < 32; ++v) faults[v] += p.faults[v];
    if (!go_on) return;
  }
}

Pair::Pair(const Setup& setup) : setup_(setup), ours_(MemSize), theirs_(MemSize) {
  for (uint32_t a = 0; a < MemSize; a += 4096) frames_.push_back(ours_.data() + a);
  cpu::Bus bus{};
  bus.frames = frames_.data();
  bus.frame_count = uint32_t(frames_.size());
  c_ = cpu::create(bus);
}

Pair::~Pair() {
  if (uc_) uc_close(uc_);
  cpu::destroy(c_);
}

void Pair::on_intr(uc_engine* u, uint32_t n, void* self) {
  static_cast<Pair*>(self)->intno_ = n;
  uc_emu_stop(u);
}

void Pair::open_engine() {
  if (uc_) uc_close(uc_);
  intno_ = NoIntr;
  uc_open(UC_ARCH_X86, setup_.kind.protected_mode ? UC_MODE_32 : UC_MODE_16, &uc_);
  uc_mem_map_ptr(uc_, 0, MemSize, UC_PROT_ALL, theirs_.data());
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Pair::on_intr), this, 1, 0);
}

std::string Pair::start(Rng& r, const Sequence& seq, unsigned slot) {
  // A fresh engine after an exception (Unicorn's state is not reliable
  // then). Unicorn keeps the translations of code it has run; it checks the
  // address it is to stop at when it translates, and a far return or a jump
  // through a pointer reaches a kept translation without that check. So a
  // slot holds one run of one sequence, and when the slots come round again
  // the translations go.
  if (!uc_ || intno_ != NoIntr) open_engine();
  else if (slot == 0) uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
  code_at_ = CodeBase + slot * CodeSlot;
  for (uint32_t a = 0; a < LowSize; ++a) ours_[a] = uint8_t(r.next());
  std::vector<GateWrite> gates;
  const std::vector<uint8_t> code = relocated(seq, code_at_, gates);
  if (code.size() > CodeSize) return "sequence longer than its code slot";
  std::memcpy(ours_.data() + code_at_, code.data(), code.size());
  if (setup_.kind.protected_mode) {
    write_tables(ours_.data(), setup_.paging);
    for (const GateWrite& g : gates) write_gate(ours_.data(), g.slot, g.gate32, g.sel, g.offset);
    for (uint32_t a = 0; a < ProbeSize; ++a) ours_[ProbeAt + a] = uint8_t(r.next());
  }

  cpu::State& s = cpu::state(c_);
  s = cpu::State{};
  for (int i = 0; i < 8; ++i) {
    uint32_t v = r.next();
    if (r.chance(15)) v &= 0xFF;
    if (!setup_.kind.code32 && r.chance(50)) v &= 0xFFFF;
    s.r[i] = v;
  }
  s.r[cpu::ESP] = StackStart;
  s.r[cpu::EBP] = DataAt;
  s.eflags = 2;
  for (int i = 0; i < 8; ++i) write32(uc_, uc_gprs[i], s.r[i]);
  write32(uc_, UC_X86_REG_EFLAGS, 2);

  if (setup_.kind.protected_mode) {
    std::string err = enter_protected(r);
    if (!err.empty()) return err;
  } else {
    if (setup_.halting_vectors) {
      const uint32_t hlt = halt_at();
      ours_[hlt] = 0xF4;
      for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t seg = (hlt >> 4) - v, off = hlt - seg * 16;
        const uint8_t entry[4] = {uint8_t(off), uint8_t(off >> 8), uint8_t(seg), uint8_t(seg >> 8)};
        std::memcpy(ours_.data() + v * 4, entry, 4);
      }
    }
    s.cr0 = cpu::Cr0ET;
    for (int i = 0; i < 6; ++i)
      s.seg[i] = cpu::Segment{0, uint16_t(0x93 | (i == cpu::SegCS ? cpu::AttrCode : 0)), 0, 0xFFFF};
    s.idtr.limit = 0x3FF;  // the vector table
    s.eip = code_at_;
    for (int sr : uc_segs) write_seg(uc_, sr, 0);
    write32(uc_, UC_X86_REG_EIP, code_at_);
    std::memcpy(theirs_.data(), ours_.data(), MemSize);
  }
  cpu::flush_tlb(c_);
  return "";
}

// Both enter the stream from ring 0 with the same IRET: ours through
// iret_from_ring0, Unicorn by running the stub. DS, ES, FS and GS are loaded
// at ring 0 before it.
std::string Pair::enter_protected(Rng& r) {
  const StreamKind& k = setup_.kind;
  const Selectors& sel = selectors(k.cpl);
  const uint16_t data[4] = {pick(r, sel.data), pick(r, sel.data), pick(r, sel.data),
                            r.chance(50) ? pick(r, sel.read_only) : pick(r, sel.data)};
  static const cpu::SegIndex data_regs[4] = {cpu::SegDS, cpu::SegES, cpu::SegFS, cpu::SegGS};
  static const int uc_data_regs[4] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
  const uint32_t cr0 = cpu::Cr0PE | cpu::Cr0ET | (setup_.paging ? cpu::Cr0PG : 0);
  const uint32_t frame[9] = {code_at_, stream_code(k.cpl, k.code32), 2, StackStart, stream_stack(k.cpl)};

  cpu::State& s = cpu::state(c_);
  s.cr0 = cr0;
  s.cr3 = setup_.paging ? PageDirAt : 0;
  s.gdtr = cpu::TableReg{GdtAt, GdtLimit};
  s.ldtr = cpu::Segment{0x18, 0x82, LdtAt, LdtLimit};
  s.idtr = cpu::TableReg{0, 0};  // every event stops the interpreter
  cpu::flush_tlb(c_);
  for (int i = 0; i < 4; ++i)
    if (cpu::load_data_segment(c_, data_regs[i], data[i]).vector != 0xFF) return "ours: cannot load a data segment";
  if (cpu::iret_from_ring0(c_, frame).vector != 0xFF) return "ours: cannot enter the stream";

  uint8_t* stack = ours_.data() + StubStack;
  for (int i = 0; i < 5; ++i) std::memcpy(stack + 4 * i, &frame[i], 4);
  std::memcpy(theirs_.data(), ours_.data(), MemSize);  // Unicorn reads the descriptors from it below

  // Unicorn: real mode for a moment, where an SS load puts it at CPL 0.
  write32(uc_, UC_X86_REG_CR0, cpu::Cr0ET);
  write_seg(uc_, UC_X86_REG_SS, 0);
  uc_x86_mmr gdtr{0, GdtAt, GdtLimit, 0};
  uc_x86_mmr ldtr{0x18, LdtAt, LdtLimit, 0x8200};
  uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
  uc_reg_write(uc_, UC_X86_REG_LDTR, &ldtr);
  write32(uc_, UC_X86_REG_CR3, setup_.paging ? PageDirAt : 0);
  write32(uc_, UC_X86_REG_CR0, cr0);
  write_seg(uc_, UC_X86_REG_CS, sel.ring0_code);
  write_seg(uc_, UC_X86_REG_SS, sel.ring0_data);
  for (int i = 0; i < 4; ++i) write_seg(uc_, uc_data_regs[i], data[i]);
  write32(uc_, UC_X86_REG_ESP, StubStack);
  write32(uc_, UC_X86_REG_EAX, s.cr3);  // for the stub's MOV CR3
  const uc_err err = uc_emu_start(uc_, StubAt, code_at_, 0, 10);
  write32(uc_, UC_X86_REG_EAX, s.r[cpu::EAX]);
  const uint32_t eip = read32(uc_, UC_X86_REG_EIP);
  const uint16_t cs = read_seg(uc_, UC_X86_REG_CS);
  if (err != UC_ERR_OK || intno_ != NoIntr || eip != code_at_ || cs != frame[1] ||
      read32(uc_, UC_X86_REG_ESP) != StackStart)
    return std::string("unicorn: cannot enter the stream: ") + uc_strerror(err);
  for (int i = 0; i < 4; ++i)
    if (read_seg(uc_, uc_data_regs[i]) != s.seg[data_regs[i]].sel) return "unicorn and ours differ on entry";
  return "";
}

uint64_t Pair::their_pc() const {
  if (setup_.kind.protected_mode) return read32(uc_, UC_X86_REG_EIP);
  return uint64_t(read_seg(uc_, UC_X86_REG_CS)) * 16 + (read32(uc_, UC_X86_REG_EIP) & 0xFFFF);
}

uint16_t Pair::ours_fsw() const { return cpu::state(c_).x87.sw; }
uint16_t Pair::theirs_fsw() const { return uint16_t(read32(uc_, UC_X86_REG_FPSW)); }
void Pair::take_their_fsw() { cpu::state(c_).x87.sw = theirs_fsw(); }

uint32_t Pair::position() const {
  const cpu::State& s = cpu::state(c_);
  return s.seg[cpu::SegCS].base + s.eip - code_at_;
}

// The last byte of the code slot, past every sequence.
uint32_t Pair::halt_at() const { return code_at_ + CodeSize - 1; }

std::string Pair::step(uint32_t undefined, bool& stopped) { return advance(1, undefined, nullptr, stopped); }

std::string Pair::run_whole(uint64_t budget, const Sequence& seq, bool& stopped) {
  return advance(budget, 0, &seq, stopped);
}

std::string Pair::advance(uint64_t budget, uint32_t undefined, const Sequence* whole, bool& stopped) {
  cpu::State& s = cpu::state(c_);
  const bool pm = setup_.kind.protected_mode;
  intno_ = NoIntr;
  cpu::Event ev = cpu::run(c_, s.icount + budget);
  if (whole) undefined |= undefined_before(*whole, position());
  // Ours halted in a vector's handler: the exception it stands for.
  const uint32_t lin = s.seg[cpu::SegCS].base + s.eip;
  if (!pm && setup_.halting_vectors && ev.stop == cpu::Stop::Halt && lin == halt_at() + 1) {
    ev.stop = cpu::Stop::Exception;
    ev.vector = uint8_t((halt_at() >> 4) - s.seg[cpu::SegCS].sel);
  }
  const bool ours_ex = ev.stop == cpu::Stop::Exception || ev.stop == cpu::Stop::SoftInt;
  // Theirs runs to where ours went (an exception of ours: until it raises
  // one, or a thousand instructions on; the end of the code slot is never
  // reached, and its page is the code's own). A HLT of ours in real mode:
  // theirs stops before it.
  uint64_t until = ours_ex ? code_at_ + CodeSize : uint64_t(s.seg[cpu::SegCS].base) + s.eip;
  if (ev.stop == cpu::Stop::Halt) --until;
  const uc_err err = uc_emu_start(uc_, their_pc(), until, 0, whole ? 20000 : 1000);
  char buf[128];
  if (err != UC_ERR_OK) {
    stopped = true;
    if (ours_ex && ev.vector == cpu::VecUD && err == UC_ERR_INSN_INVALID) return "";
    std::snprintf(buf, sizeof buf, "unicorn: %s (ours: %s %u)", uc_strerror(err),
                  ours_ex ? "exception" : "no exception", ours_ex ? ev.vector : 0);
    return buf;
  }
  if (intno_ != NoIntr) {
    // Theirs raised an exception: ours must have raised the same (in real
    // mode ours has entered the handler from the vector table).
    stopped = true;
    if (!pm && setup_.halting_vectors) {
      if (ev.stop != cpu::Stop::Exception || ev.vector != intno_)
        return "exception " + std::to_string(intno_) + " theirs, ours " +
               (ours_ex ? std::to_string(ev.vector) : std::string("none"));
      ++faults[intno_ & 31];
      return "";
    }
    if (!pm) {
      const uint32_t handler = uint32_t(ours_[intno_ * 4] | ours_[intno_ * 4 + 1] << 8);
      const uint16_t seg = uint16_t(ours_[intno_ * 4 + 2] | ours_[intno_ * 4 + 3] << 8);
      if (s.eip != handler || s.seg[cpu::SegCS].sel != seg) return "exception " + std::to_string(intno_) + " only theirs";
      ++faults[intno_ & 31];
      return "";
    }
    if (!ours_ex) return "exception " + std::to_string(intno_) + " only theirs";
    if (ev.vector != intno_) {
      std::snprintf(buf, sizeof buf, "exception ours %u theirs %u", ev.vector, intno_);
      return buf;
    }
    if (intno_ == cpu::VecPF && read32(uc_, UC_X86_REG_CR2) != ev.cr2) {
      std::snprintf(buf, sizeof buf, "#PF cr2 ours %08x theirs %08x", ev.cr2, read32(uc_, UC_X86_REG_CR2));
      return buf;
    }
    ++faults[intno_ & 31];
    return whole ? compare(undefined) : "";
  }
  if (ours_ex) {
    stopped = true;
    std::snprintf(buf, sizeof buf, "exception %u (error %x) only ours", ev.vector, ev.error);
    return buf;
  }
  if (ev.stop == cpu::Stop::Halt) {  // the sequence's end: ours compared as it stands at the HLT
    stopped = true;
    --s.eip;
  }
  return compare(undefined);
}

// Control, status and tag words, and the registers in use.
// Control, status and tag words, and the registers in use.
std::string Pair::compare_x87() {
  const cpu::X87& x = cpu::state(c_).x87;
  uint32_t cw = 0, sw = 0, tw = 0;
  uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
  uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
  uc_reg_read(uc_, UC_X86_REG_FPTAG, &tw);
  std::string d;
  char buf[96];
  if (uint16_t(cw) != x.cw) { std::snprintf(buf, sizeof buf, " fcw ours %04x theirs %04x", x.cw, cw & 0xFFFF); d += buf; }
  if (uint16_t(sw) != x.sw) { std::snprintf(buf, sizeof buf, " fsw ours %04x theirs %04x", x.sw, sw & 0xFFFF); d += buf; }
  if (uint16_t(tw) != x.tw) { std::snprintf(buf, sizeof buf, " ftw ours %04x theirs %04x", x.tw, tw & 0xFFFF); d += buf; }
  for (int i = 0; i < 8; ++i) {
    if (((x.tw >> (2 * i)) & 3) == 3) continue;
    uint8_t v[16] = {};
    uc_reg_read(uc_, UC_X86_REG_FP0 + i, v);
    uint64_t sig;
    uint16_t se;
    std::memcpy(&sig, v, 8);
    std::memcpy(&se, v + 8, 2);
    if (sig != x.st[i].sig || se != x.st[i].se) {
      std::snprintf(buf, sizeof buf, " r%d ours %04x:%016llx theirs %04x:%016llx", i, x.st[i].se,
                    (unsigned long long)x.st[i].sig, se, (unsigned long long)sig);
      d += buf;
    }
  }
  return d;
}

std::string Pair::compare(uint32_t undefined) {
  cpu::State& s = cpu::state(c_);
  std::string diff;
  char buf[96];
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = read32(uc_, uc_gprs[i]);
    if (v == s.r[i]) continue;
    std::snprintf(buf, sizeof buf, " %s ours %08x theirs %08x", gpr_names[i], s.r[i], v);
    diff += buf;
  }
  const uint32_t eip = read32(uc_, UC_X86_REG_EIP), fl = read32(uc_, UC_X86_REG_EFLAGS);
  if (eip != s.eip) {
    std::snprintf(buf, sizeof buf, " eip ours %08x theirs %08x", s.eip, eip);
    diff += buf;
  }
  const uint32_t fmask = FlagsCompared & ~undefined;
  if ((fl & fmask) != (s.eflags & fmask)) {
    std::snprintf(buf, sizeof buf, " flags ours %03x theirs %03x", s.eflags & 0xFFF, fl & 0xFFF);
    diff += buf;
  }
  // Undefined flags carry on into later instructions: take theirs.
  s.eflags = (s.eflags & ~undefined) | (fl & undefined);
  if (compare_fp) diff += compare_x87();
  for (int i = 0; i < 6; ++i) {
    const uint16_t v = read_seg(uc_, uc_segs[i]);
    if (v == s.seg[i].sel) continue;
    std::snprintf(buf, sizeof buf, " %s ours %04x theirs %04x", seg_names[i], s.seg[i].sel, v);
    diff += buf;
  }
  auto memory = [&](const Window* w, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
      const uint32_t at = w[k].at;
      if (std::memcmp(ours_.data() + at, theirs_.data() + at, w[k].size) == 0) continue;
      for (uint32_t i = at;; ++i)
        if (ours_[i] != theirs_[i]) {
          std::snprintf(buf, sizeof buf, " mem[%05x] ours %02x theirs %02x", i, ours_[i], theirs_[i]);
          diff += buf;
          break;
        }
    }
  };
  memory(data_windows, data_window_count);
  if (setup_.kind.protected_mode) memory(table_windows, table_window_count);
  if (setup_.paging) memory(paging_windows, paging_window_count);
  return diff;
}

}  // namespace diff
