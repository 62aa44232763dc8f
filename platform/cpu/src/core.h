// Internal state and helpers of the interpreter, shared by its source files.
#pragma once

#include "cpu/cpu.h"

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <type_traits>

// Everything internal is hidden (the library is built with hidden
// visibility too): calls between the interpreter's files are direct,
// without the PIC register set-up that i386 PLT calls need.
#pragma GCC visibility push(hidden)

namespace cpu {

struct Cpu;
struct Insn;
using Handler = void (*)(Cpu&, const Insn&);

// One decoded instruction.
struct Insn {
  Handler fn;
  uint32_t disp;   // displacement of the memory operand (or moffs)
  uint32_t imm;    // first immediate
  uint32_t imm2;   // second immediate (ENTER level, far pointer selector)
  uint8_t len;
  uint8_t op;      // opcode byte (second byte for 0F xx)
  uint8_t mod, reg, rm;  // ModRM fields; mod 3 = register operand
  uint8_t base, index, scale;  // memory operand form; 8 = none
  uint8_t seg;     // effective segment of the memory operand
  uint8_t o32, a32;  // operand and address size
  uint8_t rep;     // 0, 0xF2 or 0xF3
  uint8_t lock;
  uint8_t seg_override;  // 1 when a segment prefix was given
  uint8_t straight;      // may be followed by the next instruction of its block
  uint8_t two;           // 1: a two-byte opcode (0F op)
};

// Deferred flag computation: the last arithmetic operation.
// LfShift: SF, ZF, PF of the result, CF and OF in lf_a and lf_b, AF clear.
enum LazyOp : uint8_t { LfNone, LfAdd, LfAdc, LfSub, LfSbb, LfLogic, LfInc, LfDec, LfShift };

constexpr uint32_t Dr6BD = 1u << 13, Dr6BS = 1u << 14, Dr6BT = 1u << 15;
constexpr uint32_t Dr7GD = 1u << 13;

constexpr uint32_t ArithFlags = FlagCF | FlagPF | FlagAF | FlagZF | FlagSF | FlagOF;

// Offsets allowed in a segment, and its rights (bit 0 read, bit 1 write).
struct SegCheck {
  uint32_t lo, hi;
  uint8_t rights;
};
enum : uint8_t { RightRead = 1, RightWrite = 2 };

// A DR7 data breakpoint: linear bytes [lo, hi], DR6 bit, reads too or writes only.
struct Watch {
  uint32_t lo, hi;
  uint32_t bit;
  bool reads;
};

// A software TLB entry. A page that holds decoded code keeps its write
// permission in ctag instead of wtag: writes to it first drop the blocks
// they overlap (code_write).
struct TlbEntry {
  uint32_t rtag, wtag;  // linear page when valid for read / write, else 1
  uint32_t ctag;        // linear page when writable but holding code, else 1
  uintptr_t addend;     // host address = addend + linear
};
constexpr unsigned TlbSize = 1024;

enum class Engine : uint8_t {
  Step,      // every instruction decoded and run by itself
  Threaded,  // pre-decoded blocks of specialised handlers, chained
  Translate, // the same blocks, runs of them translated into host code
};

struct BlockCache;
struct TInsn;
struct Block;
struct CodePage;

struct Cpu {
  State s;
  Bus bus;

  uint32_t lf_res, lf_a, lf_b;
  uint8_t lf_op, lf_size, lf_cin;
  // A rotate after the lazy operation: its CF and OF (lf_rot_flags) stand
  // in for the operation's; set only while lf_op is not LfNone.
  uint8_t lf_rot;
  uint32_t lf_rot_flags;

  SegCheck chk[6];
  bool code32, stack32;
  bool shadow_next;  // the instruction just run opens an interrupt shadow
  bool shadow;       // the shadow is active at this boundary
  bool int_delivered;  // the instruction entered a real-mode interrupt handler

  uint32_t insn_eip, insn_esp;
  std::jmp_buf abort;

  uint32_t a20_mask;  // physical address bits the A20 gate lets through
  TlbEntry tlb[TlbSize];
  uint32_t tlb_cr0, tlb_cr3, tlb_cr4;
  uint8_t tlb_cpl;
  // An entry was filled with supervisor rights (at CPL 0-2) since the last
  // flush: it must not serve CPL 3. Entries filled at CPL 3 serve every
  // level (what a user may do, a supervisor may do; the rest walks).
  bool tlb_super;

  std::atomic<bool> irq{false};
  std::atomic<bool> stop_req{false};

  Engine engine;
  BlockCache* cache;  // the threaded engine's blocks (made on first use)
  // The instruction of a block that is running (null outside blocks): a
  // fault takes its EIP, count and (unless it saved ESP) ESP from it.
  const TInsn* cur;
  Block* running;     // the block that is running, or null
  // The page with code that writes last went to (wr_frame 0: none) and its
  // map of the bytes its blocks' instructions lie on (a bit each): a write
  // there that touches none of them goes on without a call (write_host).
  CodePage* wr_page;
  uintptr_t wr_frame;
  const uint32_t* wr_held;
  // Generations: gen moves on whenever a decoded block may no longer be
  // what its key finds (TLB flushes, dropped blocks); sync_gen is the gen
  // of the last moment another writer of guest memory may have written
  // (run() entry, a port or MMIO access): blocks checked before it are
  // compared with memory again.
  uint32_t gen, sync_gen;
  // Segments by shape, bit i for segment i: flat (base 0, 4 GiB, read and
  // write) and small (offsets 0-FFFFh, read and write).
  uint8_t flat_mask, small_mask;
  uint32_t zero;  // 0: the register of an address form that has none
  uint32_t tx_flags;   // translated code: the guest's flags while the host's are in use
  uint32_t tx_bounce;  // translated code: a value read by a slow path
  uint32_t tx_lin;     // translated code: where a slow read-modify-write writes back
  uint32_t tx_value;   // translated code: a value read from memory held across a second access
  // What the far transfers' handlers keep (threaded_far.cpp): the page of
  // the descriptor they last read and its host address for supervisor
  // reads, valid in generation desc_gen; the last descriptor found to load
  // CS unchanged, with the CS and CPL it was checked against.
  uint32_t desc_page, desc_gen;
  const uint8_t* desc_host;
  uint32_t desc_lo, desc_hi;
  Segment desc_cs;
  uint8_t desc_cpl;

  Event ev;          // the event that ends run()
  bool have_event;
  uint8_t delivering;  // nesting of real-mode deliveries (double fault)
  uint32_t pending_db;  // DR6 bits of a #DB trap due at the next boundary
  Watch watch[4];       // enabled data breakpoints (from DR0-DR3, DR7)
  uint8_t watch_count;
  uint8_t exec_bp;       // enabled execution breakpoints, bit i: DRi
  uint32_t watch_dr[5];  // DR0-DR3 and DR7 they were made from
};

// ---- registers ----
inline uint8_t& reg8(Cpu& c, unsigned i) {
  return reinterpret_cast<uint8_t*>(&c.s.r[i & 3])[i >> 2];
}
inline uint16_t reg16(const Cpu& c, unsigned i) { return uint16_t(c.s.r[i]); }
inline void set_reg16(Cpu& c, unsigned i, uint32_t v) {
  c.s.r[i] = (c.s.r[i] & 0xFFFF0000u) | (v & 0xFFFFu);
}

inline bool pmode(const Cpu& c) { return c.s.cr0 & Cr0PE; }
inline bool v86(const Cpu& c) { return c.s.eflags & FlagVM; }
inline unsigned iopl(const Cpu& c) { return (c.s.eflags >> 12) & 3; }

// ---- flags ----
extern const uint8_t parity_table[256];
uint32_t arith_flags(const Cpu& c);  // CF PF AF ZF SF OF of the lazy state

inline uint32_t get_flags(const Cpu& c) {
  if (c.lf_op == LfNone) return c.s.eflags;
  const uint32_t f = arith_flags(c);
  if (c.lf_rot) return (c.s.eflags & ~ArithFlags) | (f & ~(FlagCF | FlagOF)) | c.lf_rot_flags;
  return (c.s.eflags & ~ArithFlags) | f;
}
inline void settle_flags(Cpu& c) {
  c.s.eflags = get_flags(c);
  c.lf_op = LfNone;
  c.lf_rot = 0;
}
// Operands and results of the lazy state are kept zero-extended from
// their size, so CF of ADD and SUB is one compare.
inline bool get_cf(const Cpu& c) {
  const uint8_t op = c.lf_op;
  if (op == LfNone) return c.s.eflags & FlagCF;
  if (c.lf_rot) return c.lf_rot_flags & FlagCF;
  if (op == LfLogic) return false;
  if (op == LfInc || op == LfDec) return c.lf_cin;
  if (op == LfShift) return c.lf_a;
  if (op == LfAdd) return c.lf_res < c.lf_a;
  if (op == LfSub) return c.lf_a < c.lf_b;
  return arith_flags(c) & FlagCF;
}
// A rotate's CF and OF, the other flags left as they are.
inline void set_cf_of(Cpu& c, bool cf, bool of) {
  const uint32_t f = (cf ? FlagCF : 0) | (of ? FlagOF : 0);
  if (c.lf_op == LfNone) {
    c.s.eflags = (c.s.eflags & ~(FlagCF | FlagOF)) | f;
    return;
  }
  c.lf_rot = 1;
  c.lf_rot_flags = f;
}
// lf_op, lf_size, lf_cin and lf_rot are written together (one store of an
// immediate where they are constants).
inline void set_lazy(Cpu& c, LazyOp op, unsigned size, uint32_t res, uint32_t a, uint32_t b, bool cin = false) {
  c.lf_op = op;
  c.lf_size = uint8_t(size);
  c.lf_cin = cin;
  c.lf_rot = 0;
  c.lf_res = res;
  c.lf_a = a;
  c.lf_b = b;
}
// Sets the arithmetic flags directly (only those in mask), leaving lazy mode.
inline void put_flags(Cpu& c, uint32_t value, uint32_t mask) {
  settle_flags(c);
  c.s.eflags = (c.s.eflags & ~mask) | (value & mask);
}
bool condition(const Cpu& c, unsigned cc);

// Flags of a result for SF, ZF and PF.
template <unsigned N>
inline uint32_t szp(uint32_t res) {
  constexpr uint32_t m = N == 1 ? 0xFF : N == 2 ? 0xFFFF : 0xFFFFFFFF;
  constexpr uint32_t sb = N == 1 ? 0x80 : N == 2 ? 0x8000 : 0x80000000;
  res &= m;
  return (res == 0 ? FlagZF : 0) | ((res & sb) ? FlagSF : 0) | parity_table[res & 0xFF];
}

// ---- faults ----
[[noreturn]] void raise(Cpu& c, uint8_t vector, uint32_t error);  // fault with error code
[[noreturn]] void raise_noerr(Cpu& c, uint8_t vector);
[[noreturn]] void raise_seg(Cpu& c, unsigned seg);  // #SS(0) for SS, else #GP(0)
[[noreturn]] void raise_gp0(Cpu& c);
[[noreturn]] void raise_ud(Cpu& c);

// ---- segments ----
// A descriptor as read from the GDT or LDT.
struct Descriptor {
  uint32_t lo, hi;
  uint32_t addr;  // linear address of the descriptor
  uint32_t base() const { return (lo >> 16) | ((hi & 0xFF) << 16) | (hi & 0xFF000000u); }
  uint32_t limit() const {
    uint32_t l = (lo & 0xFFFF) | (hi & 0xF0000);
    return (hi & (1u << 23)) ? (l << 12) | 0xFFF : l;
  }
  uint16_t attr() const { return uint16_t(((hi >> 8) & 0xFF) | ((hi >> 12) & 0xF00)); }
  unsigned dpl() const { return (hi >> 13) & 3; }
  bool present() const { return hi & (1u << 15); }
  bool system() const { return !(hi & (1u << 12)); }
  bool code() const { return hi & (1u << 11); }
  bool conforming() const { return hi & (1u << 10); }
  bool rw() const { return hi & (1u << 9); }  // readable code / writable data
};

Descriptor fetch_descriptor(Cpu& c, uint16_t sel);  // #GP(sel) outside its table
// The descriptor of a non-null selector inside its table, without faulting.
bool peek_descriptor(Cpu& c, uint16_t sel, Descriptor& d);
void set_accessed(Cpu& c, Descriptor& d);
void set_cache(Cpu& c, unsigned i, uint16_t sel, const Descriptor& d);

void refresh_segment(Cpu& c, unsigned i);
void refresh_all(Cpu& c);
// MOV/POP to a segment register in the current mode (checks included).
void load_segment(Cpu& c, unsigned i, uint16_t sel);
// Far jump/call/return target: loads CS and EIP (checks included).
void load_cs_eip(Cpu& c, uint16_t sel, uint32_t eip);
// Protected mode: the code segment a far transfer at the CPL may load
// (#GP, #NP as its selector and descriptor call for), not yet loaded.
Descriptor checked_code_descriptor(Cpu& c, uint16_t sel);
// Loads CS from that descriptor at the CPL and EIP (#GP(0) past its limit).
void enter_code_segment(Cpu& c, uint16_t sel, uint32_t eip, Descriptor d);

// ---- memory ----
uint32_t translate(Cpu& c, uint32_t lin, bool write, bool user);  // raises #PF
// Data accesses outside the TLB (watched by data breakpoints).
uint32_t read_slow(Cpu& c, uint32_t lin, unsigned size, bool user);
void write_slow(Cpu& c, uint32_t lin, unsigned size, uint32_t v, bool user);
uint32_t read_code(Cpu& c, uint32_t lin);  // one byte of instruction fetch
// Takes DR0-DR3 and DR7 as they stand (flushing the TLB when they changed).
void update_watches(Cpu& c);
void tlb_flush(Cpu& c);
// CPL changed: flushes only when entries filled with supervisor rights
// would now serve CPL 3.
void tlb_cpl_changed(Cpu& c);
bool probe_fetch(Cpu& c, uint32_t lin);  // walks without faulting
// Host address of the page at linear page for supervisor reads (walked
// without faulting), or null when it is not mapped to a frame of the bus.
const uint8_t* sys_page_host(Cpu& c, uint32_t page);

inline bool user_mode(const Cpu& c) { return c.s.cpl == 3; }

// #AC: a misaligned access at CPL 3 with CR0.AM and EFLAGS.AC set.
inline bool align_checked(const Cpu& c) {
  return (c.s.cr0 & Cr0AM) && (c.s.eflags & FlagAC) && c.s.cpl == 3;
}
template <class T>
inline void check_align(Cpu& c, uint32_t lin) {
  if (sizeof(T) > 1 && (lin & (sizeof(T) - 1)) && align_checked(c)) raise(c, VecAC, 0);
}

// The host address of [lin, lin + size) when the TLB holds it whole for
// reading, else null. One compare: an access that crosses into the next
// page has that page's tag, which this entry cannot hold.
inline __attribute__((always_inline)) const uint8_t* held_for_read(const Cpu& c, uint32_t lin, unsigned size) {
  const TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  if (e.rtag != ((lin + (size - 1)) & ~0xFFFu)) return nullptr;
  return reinterpret_cast<const uint8_t*>(e.addend + lin);
}

template <class T>
inline T read_lin(Cpu& c, uint32_t lin) {
  check_align<T>(c, lin);
  if (const uint8_t* p = held_for_read(c, lin, sizeof(T))) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  return T(read_slow(c, lin, sizeof(T), user_mode(c)));
}
// Code on a page the TLB holds for writing as ctag: the blocks a write of
// [lin, lin+size) overlaps are dropped; returns the host address.
uint8_t* code_write(Cpu& c, uint32_t lin, unsigned size);
// A code page's map of held bytes (a bit per byte): bytes [off, off+size)
// lie within one word of it and none of them is held.
inline __attribute__((always_inline)) bool none_held_in_word(const uint32_t* held, unsigned off, unsigned size) {
  const unsigned bit = off & 31;
  return bit + size <= 32 && !((held[off >> 5] >> bit) & (size == 32 ? ~0u : (1u << size) - 1));
}
// When the TLB allows a write of size bytes at lin within one page without
// a walk, calls put with its host address and returns true, else false.
// Ordinary data pages take one compare; a page with code is tested against
// the map of held bytes of the code page writes last went to.
template <class F>
inline __attribute__((always_inline)) bool with_write_host(Cpu& c, uint32_t lin, unsigned size, F put) {
  const TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  const uint32_t last_page = (lin + (size - 1)) & ~0xFFFu;
  if (__builtin_expect(e.wtag == last_page, 1)) {
    put(reinterpret_cast<uint8_t*>(e.addend + lin));
    return true;
  }
  if (e.ctag != last_page) return false;
  if (e.addend + (lin & ~0xFFFu) == c.wr_frame && none_held_in_word(c.wr_held, lin & 0xFFF, size))
    put(reinterpret_cast<uint8_t*>(e.addend + lin));
  else
    put(code_write(c, lin, size));
  return true;
}
// Host address for a write of size bytes at lin within one page when the
// TLB allows it without a walk, else null.
inline uint8_t* write_host(Cpu& c, uint32_t lin, unsigned size) {
  uint8_t* host = nullptr;
  with_write_host(c, lin, size, [&](uint8_t* p) { host = p; });
  return host;
}
template <class T>
inline void write_lin(Cpu& c, uint32_t lin, T v) {
  check_align<T>(c, lin);
  if (uint8_t* p = write_host(c, lin, sizeof(T))) {
    std::memcpy(p, &v, sizeof(T));
    return;
  }
  write_slow(c, lin, sizeof(T), v, user_mode(c));
}

inline uint32_t seg_addr(Cpu& c, unsigned seg, uint32_t off, unsigned size, uint8_t right) {
  const SegCheck& k = c.chk[seg];
  if (off < k.lo || off > k.hi || k.hi - off < size - 1 || (k.rights & right) != right)
    raise_seg(c, seg);
  return c.s.seg[seg].base + off;
}
template <class T>
inline T rd(Cpu& c, unsigned seg, uint32_t off) {
  return read_lin<T>(c, seg_addr(c, seg, off, sizeof(T), RightRead));
}
template <class T>
inline void wr(Cpu& c, unsigned seg, uint32_t off, T v) {
  write_lin<T>(c, seg_addr(c, seg, off, sizeof(T), RightWrite), v);
}
// Checks that a write would pass the segment checks and paging, without writing.
void probe_write(Cpu& c, unsigned seg, uint32_t off, unsigned size);
void probe_lin_write(Cpu& c, uint32_t lin, unsigned size);
void probe_lin_read(Cpu& c, uint32_t lin, unsigned size);

// System structures (descriptor tables, TSS): supervisor accesses.
uint32_t read_sys(Cpu& c, uint32_t lin, unsigned size);
void write_sys(Cpu& c, uint32_t lin, unsigned size, uint32_t v);

// ---- stack ----
inline uint32_t sp_mask(const Cpu& c) { return c.stack32 ? 0xFFFFFFFFu : 0xFFFFu; }
inline uint32_t get_sp(const Cpu& c) { return c.s.r[ESP] & sp_mask(c); }
inline void set_sp(Cpu& c, uint32_t v) {
  uint32_t m = sp_mask(c);
  c.s.r[ESP] = (c.s.r[ESP] & ~m) | (v & m);
}
inline void push16(Cpu& c, uint32_t v) {
  uint32_t sp = (get_sp(c) - 2) & sp_mask(c);
  wr<uint16_t>(c, SegSS, sp, uint16_t(v));
  set_sp(c, sp);
}
inline void push32(Cpu& c, uint32_t v) {
  uint32_t sp = (get_sp(c) - 4) & sp_mask(c);
  wr<uint32_t>(c, SegSS, sp, v);
  set_sp(c, sp);
}
inline void push_v(Cpu& c, bool o32, uint32_t v) { o32 ? push32(c, v) : push16(c, v); }
inline uint32_t pop16(Cpu& c) {
  uint32_t sp = get_sp(c);
  uint16_t v = rd<uint16_t>(c, SegSS, sp);
  set_sp(c, sp + 2);
  return v;
}
inline uint32_t pop32(Cpu& c) {
  uint32_t sp = get_sp(c);
  uint32_t v = rd<uint32_t>(c, SegSS, sp);
  set_sp(c, sp + 4);
  return v;
}
inline uint32_t pop_v(Cpu& c, bool o32) { return o32 ? pop32(c) : pop16(c); }
// CALL far: pushes the return address CS:EIP below sp (probed writable before).
inline void push_far_return(Cpu& c, bool o32, uint32_t sp, uint16_t cs, uint32_t eip) {
  const uint32_t m = sp_mask(c);
  if (o32) {
    wr<uint32_t>(c, SegSS, (sp - 4) & m, cs);
    wr<uint32_t>(c, SegSS, (sp - 8) & m, eip);
  } else {
    wr<uint16_t>(c, SegSS, (sp - 2) & m, cs);
    wr<uint16_t>(c, SegSS, (sp - 4) & m, uint16_t(eip));
  }
  set_sp(c, sp - (o32 ? 8 : 4));
}
// Reads the stack at ESP + offset without popping.
inline uint32_t peek(Cpu& c, uint32_t offset, bool o32) {
  uint32_t sp = (get_sp(c) + offset) & sp_mask(c);
  return o32 ? rd<uint32_t>(c, SegSS, sp) : rd<uint16_t>(c, SegSS, sp);
}

// ---- operands ----
inline uint32_t ea(const Cpu& c, const Insn& in) {
  uint32_t a = in.disp;
  if (in.base < 8) a += c.s.r[in.base];
  if (in.index < 8) a += c.s.r[in.index] << in.scale;
  return in.a32 ? a : (a & 0xFFFF);
}
template <class T> T get_rm(Cpu& c, const Insn& in);
template <class T> void set_rm(Cpu& c, const Insn& in, T v);
template <class T> T get_reg(Cpu& c, unsigned r);
template <class T> void set_reg(Cpu& c, unsigned r, T v);

template <> inline uint8_t get_reg<uint8_t>(Cpu& c, unsigned r) { return reg8(c, r); }
template <> inline uint16_t get_reg<uint16_t>(Cpu& c, unsigned r) { return uint16_t(c.s.r[r]); }
template <> inline uint32_t get_reg<uint32_t>(Cpu& c, unsigned r) { return c.s.r[r]; }
template <> inline void set_reg<uint8_t>(Cpu& c, unsigned r, uint8_t v) { reg8(c, r) = v; }
template <> inline void set_reg<uint16_t>(Cpu& c, unsigned r, uint16_t v) { set_reg16(c, r, v); }
template <> inline void set_reg<uint32_t>(Cpu& c, unsigned r, uint32_t v) { c.s.r[r] = v; }

template <class T> inline T get_rm(Cpu& c, const Insn& in) {
  if (in.mod == 3) return get_reg<T>(c, in.rm);
  return rd<T>(c, in.seg, ea(c, in));
}
template <class T> inline void set_rm(Cpu& c, const Insn& in, T v) {
  if (in.mod == 3) return set_reg<T>(c, in.rm, v);
  wr<T>(c, in.seg, ea(c, in), v);
}

// Read-modify-write of the r/m operand: every check is done before f runs,
// so f may set flags and nothing faults afterwards.
template <class T, class F>
inline void modify_rm(Cpu& c, const Insn& in, F f) {
  if (in.mod == 3) {
    set_reg<T>(c, in.rm, f(get_reg<T>(c, in.rm)));
    return;
  }
  uint32_t lin = seg_addr(c, in.seg, ea(c, in), sizeof(T), RightRead | RightWrite);
  check_align<T>(c, lin);
  if (uint8_t* p = write_host(c, lin, sizeof(T))) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    v = f(v);
    std::memcpy(p, &v, sizeof(T));
    return;
  }
  probe_lin_write(c, lin, sizeof(T));
  T v = T(read_slow(c, lin, sizeof(T), user_mode(c)));
  write_slow(c, lin, sizeof(T), f(v), user_mode(c));
}

// ---- control ----
inline void jump_near(Cpu& c, const Insn& in, uint32_t target) {
  c.s.eip = in.o32 ? target : (target & 0xFFFF);
  if (c.s.eip > c.s.seg[SegCS].limit) raise_gp0(c);
}

// ---- privilege ----
void write_flags(Cpu& c, uint32_t value, bool o32, unsigned cpl);  // POPF/IRET rules
void software_int(Cpu& c, uint8_t vector, bool int_n);
// Exception or interrupt in protected or virtual-8086 mode.
[[noreturn]] void deliver_protected(Cpu& c, uint8_t vector, bool software, bool has_error,
                                    uint32_t error);
void iret_protected(Cpu& c, const Insn& in);
// Far CALL/JMP to sel: when sel names a call gate (protected mode), does the
// whole transfer and returns true; false for a code segment.
bool through_gate(Cpu& c, uint16_t sel, bool call);
void return_outer(Cpu& c, const Insn& in, uint16_t sel, uint32_t off);

// ---- task switches ----
enum class TaskSource : uint8_t { Jump, Call, Event, Iret };
// A task switch and how it is reported when the new task runs at ring 0.
struct TaskEntry {
  TaskSource src;
  uint16_t named;  // JMP/CALL/IRET: the selector reported with Stop::Gate
  Stop stop;       // Event: the event reported
  uint8_t vector;
  bool has_error;
  uint32_t error;
};
bool is_task_target(const Descriptor& d);  // a TSS descriptor or a task gate
// Far JMP/CALL to the TSS descriptor or task gate d named by sel.
void far_task(Cpu& c, uint16_t sel, const Descriptor& d, bool call);
// An event through a task gate naming tss_sel; the error code goes on the new stack.
void event_task(Cpu& c, uint16_t tss_sel, Stop stop, uint8_t vector, bool has_error, uint32_t error);
// IRET with NT: back to the task of the back link.
void iret_task(Cpu& c);

// ---- decoder and execution ----
constexpr unsigned MaxLen = 15;
constexpr unsigned FetchBuf = 32;  // room for a too-long instruction's tail
void decode(Cpu& c, Insn& in);
// Decodes from p, readable for FetchBuf bytes of which avail are the
// instruction stream; false when the instruction needs more (or is too long).
bool decode_at(Cpu& c, const uint8_t* p, unsigned avail, Insn& in);

void deliver_real(Cpu& c, uint8_t vector);  // real-mode interrupt through the IVT
// Ends run() with an event for the caller (INT n to ring 0 ...).
[[noreturn]] void stop_event(Cpu& c, Stop stop, uint8_t vector, bool has_error, uint32_t error);
uint32_t io_in(Cpu& c, uint16_t port, unsigned size);
void io_out(Cpu& c, uint16_t port, unsigned size, uint32_t v);
void check_io(Cpu& c, uint16_t port, unsigned size);  // IOPL and bitmap

// Opcode rows, one per opcode byte (0x000-0x0FF) and 0F-prefixed (0x100-0x1FF).
enum : uint16_t {
  OpModrm = 1, OpIb = 2, OpIw = 4, OpIz = 8, OpMoffs = 16, OpFar = 32, OpIwIb = 64,
  OpGrp3 = 128,  // F6/F7: immediate only for /0 and /1
  OpLock = 256,  // LOCK allowed (with a memory operand)
  OpRegOnly = 512,  // ModRM always names registers (MOV CRn/DRn)
  OpStraight = 1024,  // see mark_straight
};
struct OpRow {
  Handler h16, h32;
  uint16_t form;
};
extern OpRow op_table[512];
void init_tables();

}  // namespace cpu

#pragma GCC visibility pop
