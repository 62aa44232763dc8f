/*
 * Carries out descriptor and stack services by editing the caller's saved frame, which takes
 * effect when the gate returns. emGateService finds the service number in the caller's code and
 * runs one service; each checks its selectors and pointers with segment_of and inside before its
 * first write, so a refusal leaves the frame as it was and fault_at_call can move EIP back to the
 * call. set_access and finish_stack_switch share gate_saved_ss: the first records the real SS when
 * it moves the caller to the scratch selector, the second stores and clears it.
 */
#include "call_gate.h"

#include <em_interface.h>

#include "descriptors/descriptor_tables.h"
#include "host_layer.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kSelTi = 0x4, kSelRpl = 0x3;
constexpr uint32_t kLdtEntries = 8192;
constexpr uint32_t kGuestTop = 0xB1000000;  // guest memory ends here
constexpr uint8_t kPresent = 0x80, kSegment = 0x10, kCode = 0x08, kExpandDown = 0x04, kWritable = 0x02;
constexpr uint8_t kReadable = 0x02;  // code segments
constexpr uint32_t kEflagsNt = 0x4000;
constexpr uint32_t kGeneralProtection = 13;
constexpr uint32_t kSkipCopyDescriptor = 27, kSkipSetAccess = 4, kSkipFinish = 1;
constexpr uint32_t kSavedSsOffset = 0x24C0;

uint16_t gate_saved_ss;  // the caller's stack while it runs on the scratch alias

// A caller's code or data segment from its host LDT entry.
struct Segment {
  uint32_t raw[2];
  uint32_t base, lowest, highest;
  uint8_t access;
  bool big;
  uint32_t dpl() const { return (access >> 5) & 3; }
  bool code() const { return access & kCode; }
  bool readable() const { return !code() || (access & kReadable); }
  bool writable() const { return !code() && (access & kWritable); }
};

// Answers false for selectors outside the LDT, the null selector included, and for absent or
// system descriptors; base and bounds are then not filled in, so use s only after true.
bool segment_of(uint32_t selector, Segment* s) {
  selector &= 0xffff;
  if (!(selector & kSelTi) || (selector >> 3) >= kLdtEntries) return false;
  uint8_t raw[8];
  emHostLdtEntry(selector >> 3, raw);
  emrt::memcpy(s->raw, raw, sizeof raw);
  uint32_t low = s->raw[0], high = s->raw[1];
  s->access = uint8_t(high >> 8);
  if ((s->access & (kPresent | kSegment)) != (kPresent | kSegment)) return false;
  s->base = (low >> 16) | (high & 0xff) << 16 | (high & 0xff000000u);
  uint32_t limit = (low & 0xffff) | (high & 0xf0000);
  // With the granularity bit the limit counts 4 KB pages: 0xf becomes 0xffff.
  if (high & (1u << 23)) limit = limit << 12 | 0xfff;
  s->big = high & (1u << 22);
  // The valid offsets of an expand-down segment lie above the limit: limit 0xfff in a 16-bit
  // segment gives 0x1000 to 0xffff.
  if (!s->code() && (s->access & kExpandDown)) {
    s->lowest = limit + 1;
    s->highest = s->big ? 0xffffffffu : 0xffffu;
  } else {
    s->lowest = 0;
    s->highest = limit;
  }
  return true;
}

// The guest bytes at seg:offset when all n lie inside the segment and guest memory.
uint8_t* inside(const Segment& s, uint32_t offset, uint32_t n, bool write) {
  if (write ? !s.writable() : !s.readable()) return nullptr;
  // The sums are 64 bits wide so that they cannot wrap: offset 0xffffffff with n = 2 ends at
  // 0x100000000 and is refused. n must not be 0.
  uint64_t last = uint64_t(offset) + n - 1;
  if (offset < s.lowest || last > s.highest) return nullptr;
  uint64_t linear = uint64_t(s.base) + offset;
  if (linear + n > kGuestTop) return nullptr;
  return guestLinear(uint32_t(linear));
}

// A selector the gate's exit may load into DS or ES at ring 1 and hand back.
bool loadable_data(uint16_t selector) {
  // Null selectors (0 to 3) pass, since the processor loads them into DS or ES without a fault.
  // Others need a DPL no lower than their RPL: 0x2f has RPL 3 and so needs DPL 3.
  if (!(selector & ~kSelRpl)) return true;
  Segment s;
  return segment_of(selector, &s) && s.readable() && s.dpl() >= (selector & kSelRpl) && s.dpl() >= 1;
}

// A stack the caller at cpl may run on.
bool stack_for(uint16_t selector, uint32_t cpl) {
  // A return to an outer ring faults unless SS is writable and both its RPL and DPL equal the new
  // CPL.
  Segment s;
  return segment_of(selector, &s) && s.writable() && s.dpl() == cpl && (selector & kSelRpl) == cpl;
}

uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void set_low_word(uint32_t* reg, uint16_t value) { *reg = (*reg & 0xffff0000u) | value; }

// The caller's stack: its words at SS:SP, and SP moved past n bytes.
struct CallerStack {
  Segment seg;
  uint32_t sp;
  // Must succeed before words or pop is used, as both rely on seg and sp.
  bool open(const EmEntryFrame& f, uint16_t selector) {
    if (!segment_of(selector, &seg)) return false;
    sp = seg.big ? f.kernel.esp : (f.kernel.esp & 0xffff);
    return true;
  }
  const uint8_t* words(uint32_t n) const { return inside(seg, sp, n, false); }
  void pop(EmEntryFrame& f, uint32_t n) const {
    // On a 16-bit stack only SP moves and wraps: ESP 0x1234fff8 plus 8 becomes 0x12340000, the
    // high half kept.
    f.kernel.esp = seg.big ? f.kernel.esp + n : (f.kernel.esp & 0xffff0000u) | ((sp + n) & 0xffff);
  }
};

void copy_ldt_entry(uint32_t selector, uint16_t scratch) {
  uint8_t raw[8];
  emHostLdtEntry((selector & 0xffff) >> 3, raw);
  PutLdtDescriptorBytes(scratch, raw);
}

// Copies the 8-byte descriptor at ES:DI to DS:BX, then pops BX, DS, DI and ES for the caller and
// skips the code it replaces. The popped words are read before the copy, which might overwrite the
// stack they lie on.
bool copy_descriptor(EmEntryFrame& f) {
  Segment es, ds;
  CallerStack stack;
  if (!segment_of(f.es, &es) || !segment_of(f.ds, &ds) || !stack.open(f, uint16_t(f.kernel.ss))) return false;
  const uint8_t* from = inside(es, f.edi & 0xffff, 8, false);
  uint8_t* to = inside(ds, f.ebx & 0xffff, 8, true);
  const uint8_t* popped = stack.words(8);
  if (!from || !to || !popped) return false;
  uint16_t bx = word_at(popped), new_ds = word_at(popped + 2), di = word_at(popped + 4), new_es = word_at(popped + 6);
  if (!loadable_data(new_ds) || !loadable_data(new_es)) return false;
  copy_ldt_entry(f.kernel.ss, EM_SEL_SCRATCH_SS);
  // Must come before f.es takes the popped selector, or the scratch entry would describe the wrong
  // segment.
  copy_ldt_entry(f.es, EM_SEL_SCRATCH_ES);
  emrt::memmove(to, from, 8);
  set_low_word(&f.ebx, bx);
  f.ds = new_ds;
  set_low_word(&f.edi, di);
  f.es = new_es;
  stack.pop(f, 8);
  f.kernel.eip += kSkipCopyDescriptor;
  return true;
}

// An access word of a code or data segment that the caller's level may use.
bool acceptable_access(uint16_t word, uint32_t cpl) {
  uint8_t access = uint8_t(word);
  // Requires the segment bit, so system descriptors and gates are refused, and a DPL no more
  // privileged than the caller. At cpl 1, 0xf3 (DPL 3) passes while 0x93 (DPL 0) and 0x82 (system)
  // do not.
  return (access & kSegment) && ((access >> 5) & 3) >= cpl;
}

bool set_access(EmEntryFrame& f, uint32_t cpl) {
  uint16_t caller_ss = uint16_t(f.kernel.ss), used_ss = caller_ss;
  // True when BX is the table offset of the caller's own stack descriptor, as with SS 0x2f and BX
  // 0x28. A caller already on the scratch selector is left out, so the real SS in gate_saved_ss is
  // not overwritten.
  bool own_stack = caller_ss != EM_SEL_SCRATCH_SS && (f.ebx & 0xffff) == (caller_ss & ~7u);
  Segment es;
  CallerStack stack;
  if (!segment_of(f.es, &es) || !stack.open(f, caller_ss)) return false;
  // Byte 5 of a descriptor is its access byte; byte 6 holds the upper limit bits and the
  // granularity and size flags.
  uint8_t* access = inside(es, (f.ebx & 0xffff) + 5, 2, true);
  const uint8_t* popped = stack.words(6);
  if (!access || !popped) return false;
  uint16_t new_es = word_at(popped), bx = word_at(popped + 2), ax = word_at(popped + 4);
  if (!loadable_data(new_es)) return false;
  if (own_stack) {
    gate_saved_ss = caller_ss;
    // The stack descriptor is copied before the write below changes it, so the caller goes on
    // running with the old one.
    copy_ldt_entry(caller_ss, EM_SEL_SCRATCH_SS);
    used_ss = EM_SEL_SCRATCH_SS;
  }
  uint16_t word = uint16_t(f.eax);
  // A refused word is logged and not written, but the pops and the skip still follow; the caller
  // gets no fault.
  if (acceptable_access(word, cpl)) {
    access[0] = uint8_t(word);
    access[1] = uint8_t(word >> 8);
  } else {
    emLog("emGateService: access word %04x refused for the descriptor at %04x:%04x\n", word, f.es & 0xffff,
          f.ebx & 0xffff);
  }
  f.es = new_es;
  set_low_word(&f.ebx, bx);
  set_low_word(&f.eax, ax);
  stack.pop(f, 6);
  f.kernel.ss = used_ss;
  f.kernel.eip += kSkipSetAccess;
  return true;
}

bool finish_stack_switch(EmEntryFrame& f, uint32_t cpl) {
  Segment ds;
  if (!segment_of(f.ds, &ds) || !stack_for(uint16_t(f.ds), cpl)) return false;
  uint8_t* slot = inside(ds, kSavedSsOffset, 2, true);
  if (!slot) return false;
  // Zero means that no switch is pending, and then the current SS is stored. A recorded selector
  // is never 0, because segment_of accepted it and so its LDT bit is set.
  uint16_t ss = gate_saved_ss ? gate_saved_ss : uint16_t(f.kernel.ss);
  slot[0] = uint8_t(ss);
  slot[1] = uint8_t(ss >> 8);
  f.kernel.ss = f.ds & 0xffff;
  f.kernel.eip += kSkipFinish;
  gate_saved_ss = 0;
  return true;
}

// The service index: the byte 4 before the return address (execute-only code
// included: these are the bytes of the caller's own call).
const uint8_t* call_byte(const Segment& cs, uint32_t eip) {
  // This does not go through inside, which would refuse execute-only code. A five-byte far call at
  // 0x1000 returns to 0x1005, so the index is at 0x1001, the low offset byte; the processor
  // ignores the offset of a call through a gate.
  if (eip < 4 || eip - 4 > cs.highest) return nullptr;
  uint64_t linear = uint64_t(cs.base) + eip - 4;
  return linear < kGuestTop ? guestLinear(uint32_t(linear)) : nullptr;
}

// The caller's general-protection fault at its far call.
int fault_at_call(EmEntryFrame& f, const Segment* cs, int service) {
  // A direct far call takes 7 bytes in 32-bit code and 5 in 16-bit code; without a usable CS, 5 is
  // assumed.
  uint32_t call_bytes = cs && cs->big ? 7 : 5;
  f.kernel.eip -= call_bytes;
  f.kernel.eflags &= ~kEflagsNt;
  f.kernel.trapno = kGeneralProtection;
  f.kernel.error = 0;
  f.kernel.cr2 = 0;
  f.kernel.cr0 = emCR0;
  emLog("emGateService: service %d refused: the caller's memory is out of its segments, fault at %04x:%08x\n",
        service, f.kernel.cs & 0xffff, f.kernel.eip);
  return 1;
}

}  // namespace

extern "C" int emGateService(EmEntryFrame* frame) {
  EmEntryFrame& f = *frame;
  Segment cs;
  bool have_cs = segment_of(f.kernel.cs, &cs) && cs.code();
  const uint8_t* index_byte = have_cs ? call_byte(cs, f.kernel.eip) : nullptr;
  // Service -1 in the log means that the index byte could not be read.
  if (!index_byte) return fault_at_call(f, have_cs ? &cs : nullptr, -1);
  uint32_t cpl = f.kernel.cs & kSelRpl;
  int service = *index_byte;
  bool done;
  switch (service) {
    case GATE_COPY_DESCRIPTOR: done = copy_descriptor(f); break;
    case GATE_SET_ACCESS: done = set_access(f, cpl); break;
    case GATE_FINISH_STACK_SWITCH: done = finish_stack_switch(f, cpl); break;
    default:
      emLog("emGateService: no service %d, back to %04x:%08x unchanged\n", service, f.kernel.cs & 0xffff,
            f.kernel.eip);
      return 0;
  }
  return done ? 0 : fault_at_call(f, &cs, service);
}
