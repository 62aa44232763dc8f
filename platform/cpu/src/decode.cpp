// Instruction fetch and decode: prefixes, opcode row, ModRM/SIB, immediates.
#include "core.h"
#include "exec.h"
#include "x87.h"

namespace cpu {

// Turns the guest bytes at CS:EIP into an Insn. decode gathers the bytes with fetch_bytes and
// hands them to decode_at, which parses them by the form bits in op_table; when that fails,
// fetch_fault raises the fault. decode_at raises nothing itself, so it also suits a caller with
// its own buffer. init_tables must run before the first decode, since the rows give both handlers
// and operand layout.
OpRow op_table[512];

namespace {


// Copies up to 16 instruction bytes at CS:EIP; returns how many are
// reachable without a fault (limit or page).
unsigned fetch_bytes(Cpu& c, uint8_t* buf) {
  const Segment& cs = c.s.seg[SegCS];
  const uint32_t eip = c.s.eip;
  if (eip > cs.limit) return 0;
  // Leaving out the first byte avoids overflow: with EIP 0 and limit FFFFFFFFh a full count would
  // wrap to 0.
  uint32_t room = cs.limit - eip;  // bytes after the first one
  unsigned want = room >= 15 ? 16 : room + 1;
  uint32_t lin = cs.base + eip;
  if (const uint8_t* p = want == 16 ? held_for_read(c, lin, 16) : nullptr) {
    std::memcpy(buf, p, 16);
    return 16;
  }
  unsigned got = 0;
  while (got < want) {
    uint32_t l = lin + got;
    // Each pass stays within one page: 16 bytes from linear 1FFAh are taken as 6, then 10 from
    // 2000h.
    unsigned n = 0x1000 - (l & 0xFFF);
    if (n > want - got) n = want - got;
    const TlbEntry& t = c.tlb[(l >> 12) & (TlbSize - 1)];
    if (t.rtag == (l & ~0xFFFu)) {
      std::memcpy(buf + got, reinterpret_cast<const void*>(t.addend + l), n);
    } else {
      // Not in the TLB: walk it (raising #PF only if the byte is needed).
      if (!probe_fetch(c, l)) return got;
      for (unsigned i = 0; i < n; ++i) buf[got + i] = uint8_t(read_code(c, l + i));
    }
    got += n;
  }
  return got;
}

// The instruction needs byte `at` which could not be fetched.
[[noreturn]] void fetch_fault(Cpu& c, unsigned at) {
  const Segment& cs = c.s.seg[SegCS];
  uint32_t off = c.s.eip + at;
  // The length limit comes before any page fault, and off < EIP catches an offset that wrapped
  // past FFFFFFFFh.
  if (at >= MaxLen || off > cs.limit || off < c.s.eip) raise_gp0(c);
  read_code(c, cs.base + off);  // raises the #PF
  raise_gp0(c);
}

uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Indexed by the rm field, 8 meaning no index: rm 2 gives BP+SI. The EBP for rm 6 holds only with
// a displacement, as decode_at replaces it when mod is 0.
const uint8_t base16[8] = {EBX, EBX, EBP, EBP, ESI, EDI, EBP, EBX};
const uint8_t index16[8] = {ESI, EDI, ESI, EDI, 8, 8, 8, 8};

void op_undefined(Cpu& c, const Insn&) { raise_ud(c); }

// Rows that never transfer control, stop, or change the mode, IF, TF, CS
// or SS: a block of them runs without checks between its instructions.
void mark_straight(OpRow* t) {
  // Bounds are inclusive and values from 100h are 0F opcodes, so {0x190, 0x19F} is 0F 90 to 0F 9F.
  // FFh is listed whole; decode_at takes its jumps and calls out again.
  static const uint16_t ranges[][2] = {
      {0x00, 0x05}, {0x08, 0x0D}, {0x10, 0x15}, {0x18, 0x1D}, {0x20, 0x25}, {0x27, 0x2D},
      {0x2F, 0x35}, {0x37, 0x3D}, {0x3F, 0x5F}, {0x60, 0x61}, {0x68, 0x6B}, {0x80, 0x8B},
      {0x8D, 0x8D}, {0x8F, 0x99}, {0x9B, 0x9B}, {0x9E, 0xA3}, {0xA8, 0xA9}, {0xB0, 0xC1}, {0xC6, 0xC7},
      {0xD0, 0xD7}, {0xD8, 0xDF}, {0xF5, 0xF7}, {0xF8, 0xF9}, {0xFC, 0xFF}, {0x190, 0x19F}, {0x1A3, 0x1A5},
      {0x1AB, 0x1AD}, {0x1AF, 0x1B1}, {0x1B3, 0x1B3}, {0x1B6, 0x1B7}, {0x1BA, 0x1C1},
      {0x1C7, 0x1CF}};
  for (const auto& r : ranges)
    for (unsigned op = r[0]; op <= r[1]; ++op) t[op].form |= OpStraight;
}

// In the group opcodes reg selects the operation, and only those that write memory pass: 80h with
// reg 7 is CMP and is refused.
bool lock_allowed(const Insn& in, uint16_t op, uint16_t form) {
  if (!(form & OpLock) || in.mod == 3) return false;
  switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return in.reg != 7;
    case 0xF6: case 0xF7: return in.reg == 2 || in.reg == 3;
    case 0xFE: case 0xFF: return in.reg < 2;
    case 0x1BA: return in.reg >= 5;
    case 0x1C7: return in.reg == 1;
    default: return true;
  }
}

}  // namespace

// Bytes are parsed without checking avail each time; the count n is compared once at the end. That
// stays inside FetchBuf: 14 prefixes, two opcode bytes, ModRM, SIB, a 4-byte displacement and even
// 6 immediate bytes make 28. On false, in may be partly filled.
bool decode_at(Cpu& c, const uint8_t* p, unsigned avail, Insn& in) {
  bool o32 = c.code32, a32 = c.code32;
  uint8_t seg = 0xFF, rep = 0, lock = 0;
  unsigned n = 0;
  unsigned b;
  for (;;) {
    b = p[n];
    switch (b) {
      case 0x26: seg = SegES; break;
      case 0x2E: seg = SegCS; break;
      case 0x36: seg = SegSS; break;
      case 0x3E: seg = SegDS; break;
      case 0x64: seg = SegFS; break;
      case 0x65: seg = SegGS; break;
      case 0x66: o32 = !c.code32; break;
      case 0x67: a32 = !c.code32; break;
      case 0xF0: lock = 1; break;
      case 0xF2: case 0xF3: rep = uint8_t(b); break;
      default: goto opcode;
    }
    if (++n >= MaxLen) return false;
  }
opcode:
  ++n;
  if (b == 0x0F) b = 0x100 | p[n++];
  const OpRow& row = op_table[b];
  in.fn = o32 ? row.h32 : row.h16;
  in.op = uint8_t(b);
  in.two = b >> 8;
  in.o32 = o32;
  in.a32 = a32;
  in.rep = rep;
  in.lock = lock;
  in.seg_override = seg != 0xFF;
  in.base = in.index = 8;
  in.scale = 0;
  in.disp = 0;
  in.mod = 3;
  in.reg = in.rm = 0;
  uint8_t dseg = SegDS;
  const uint16_t form = row.form;
  if (form & OpModrm) {
    uint8_t m = p[n++];
    in.mod = m >> 6;
    in.reg = (m >> 3) & 7;
    in.rm = m & 7;
    if (form & OpRegOnly) in.mod = 3;
    if (in.mod != 3) {
      if (!a32) {
        in.base = base16[in.rm];
        in.index = index16[in.rm];
        if (in.mod == 0 && in.rm == 6) {
          in.base = 8;
          in.disp = get16(p + n);
          n += 2;
        } else if (in.mod == 1) {
          in.disp = uint32_t(int32_t(int8_t(p[n++])));
        } else if (in.mod == 2) {
          in.disp = get16(p + n);
          n += 2;
        }
        if (in.base == EBP) dseg = SegSS;
      } else {
        unsigned base = in.rm;
        if (in.rm == 4) {
          uint8_t sib = p[n++];
          in.scale = sib >> 6;
          unsigned idx = (sib >> 3) & 7;
          in.index = idx == 4 ? 8 : uint8_t(idx);
          base = sib & 7;
          // Without a base register the default segment stays DS, because base is 8 by the test
          // below.
          if (base == 5 && in.mod == 0) {
            base = 8;
            in.disp = get32(p + n);
            n += 4;
          }
        } else if (in.rm == 5 && in.mod == 0) {
          base = 8;
          in.disp = get32(p + n);
          n += 4;
        }
        in.base = uint8_t(base);
        if (in.mod == 1) in.disp = uint32_t(int32_t(int8_t(p[n++])));
        else if (in.mod == 2) { in.disp = get32(p + n); n += 4; }
        if (base == ESP || base == EBP) dseg = SegSS;
      }
    }
  }
  in.seg = seg != 0xFF ? seg : dseg;
  if (form & (OpIb | OpIw | OpIz | OpMoffs | OpFar | OpIwIb)) {
    if ((form & OpGrp3) && in.reg >= 2) {
      in.imm = 0;
    } else if (form & OpIb) {
      in.imm = p[n++];
    } else if (form & OpIw) {
      in.imm = get16(p + n);
      n += 2;
    } else if (form & OpIz) {
      if (o32) { in.imm = get32(p + n); n += 4; }
      else { in.imm = get16(p + n); n += 2; }
    } else if (form & OpMoffs) {
      // There is no ModRM byte here; mod 0 makes get_rm and set_rm use memory, with disp alone as
      // the offset since base and index are still 8.
      in.mod = 0;
      if (a32) { in.disp = get32(p + n); n += 4; }
      else { in.disp = get16(p + n); n += 2; }
    } else if (form & OpFar) {
      if (o32) { in.imm = get32(p + n); n += 4; }
      else { in.imm = get16(p + n); n += 2; }
      in.imm2 = get16(p + n);
      n += 2;
    } else {  // ENTER
      in.imm = get16(p + n);
      in.imm2 = p[n + 2];
      n += 3;
    }
  }
  if (n > avail || n > MaxLen) return false;
  in.len = uint8_t(n);
  if (lock && !lock_allowed(in, uint16_t(b), form)) in.fn = op_undefined;
  in.straight = (form & OpStraight) && !(b == 0xFF && in.reg >= 2 && in.reg != 6);
  return true;
}

void decode(Cpu& c, Insn& in) {
  uint8_t buf[FetchBuf];
  unsigned avail = fetch_bytes(c, buf);
  if (avail < FetchBuf) std::memset(buf + avail, 0, FetchBuf - avail);
  if (!decode_at(c, buf, avail, in)) {
    // Too long, or a byte beyond what could be fetched: find which.
    Insn probe;
    // Decoding again as if all bytes were there tells the cases apart: a 5-byte instruction with 3
    // bytes fetched now succeeds and faults at EIP+3, while failure means more than 15 bytes.
    fetch_fault(c, decode_at(c, buf, FetchBuf, probe) ? avail : MaxLen);
  }
}

void init_tables() {
  static const bool done = [] {
    // Every row starts as #UD, so opcodes no installer claims are undefined; marking comes last
    // because it adds a bit to the finished forms.
    for (OpRow& r : op_table) r = OpRow{op_undefined, op_undefined, 0};
    install_alu(op_table);
    install_move(op_table);
    install_string(op_table);
    install_control(op_table);
    install_system(op_table);
    install_interrupt(op_table);
    install_x87(op_table);
    mark_straight(op_table);
    return true;
  }();
  (void)done;
}

}  // namespace cpu
