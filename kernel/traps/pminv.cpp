// The services 0x28-0x58 that the kernel serves itself, and the replacement
// of SGDT [EBP-8]. The instruction is read through CS and the arguments
// through SS, inside the segments' limits, with guarded reads: whatever
// cannot be read leaves the call to the emulator before anything changes.
#include <hk/kernel.h>

#include "core/session.h"
#include "guest_segments.h"
#include "memory/guest_contexts.h"
#include "memory/guest_copy.h"
#include "memory/win95_switch.h"
#include "pminv.h"
#include "trap_stubs.h"
#include "v86/v86mon.h"
#include "v86/vm_sleep.h"

// Decodes a refused instruction at the guest's CS:EIP and, when it names a service that has a
// handler, does the unmapping, flushing, switching or sleeping through the _V_pminv_ops table.
// _V_pminvemu builds a call record with the decoded stack segment, picks the handler from
// _V_pminv_functab and steps EIP over the instruction only when the handler returns true. Handlers
// read the arguments they need before they act, so a false return hands an unchanged call to the
// emulator. Two pairs of services pass values through the session: pg_free_args to pg_free_flush,
// and inst_swap_args to inst_swap_flush.
const pminv_ops _V_pminv_kernel_ops = {_V_unmap_winpg, _V_flush_win_tlb, _V_win95_context_switch,
                                       _V_win95_VM_switch, _V_f86_sleepvm86};
// Read through ops() for each service, so a table put here takes effect with the next one. Every
// member must be set, as the handlers call them without a check.
const pminv_ops* _V_pminv_ops = &_V_pminv_kernel_ops;

namespace {

constexpr u32 kPage = 4096, kPageShift = 12;
constexpr u32 k4M = 0x400000, kV86Area = 0x110000, kV86Pages = kV86Area / kPage;
constexpr u32 kFirstMegMirror = 0x10000;  // the 64 KB above 1 MB that wrap onto the first
constexpr u8 kSgdtModrm = 0x45, kSgdtDisp = 0xF8;
constexpr u32 kGdtrBytes = 6;
constexpr u32 kFlagsOfCmp = 0x8d5;  // CF PF AF ZF SF OF

// One call being served: the session, its registers, its stack segment.
struct call {
  vm86* p;
  nxe_regs* r;
  // False when SS could not be decoded: services with stack arguments then go to the emulator,
  // while those that take registers alone are still served.
  bool ss_known;
  guest_seg ss;
};

const pminv_ops& ops() { return *_V_pminv_ops; }

void unmap(const call& c, u32 linear, u32 pages, u32 flag) {
  // Addresses from EDX, the stack or guest memory may carry low bits, so they are rounded down to
  // the page: 0x401234 becomes 0x401000.
  ops().unmap(c.p, linear & ~(kPage - 1), int(pages), flag);
}

// The word at SS:base + displacement.
bool stack_word(const call& c, u32 base, u32 displacement, u32* out) {
  if (!c.ss_known) return false;
  // On a 16-bit stack only the low half of the base register counts, so the upper half is dropped
  // before the displacement is added; the sum is then held to the segment limit.
  u32 offset = (c.ss.big ? base : base & 0xffff) + displacement;
  return _V_seg_holds(c.ss, offset, 4, END_WINVIRT) && !_V_guest_copy_in(out, c.ss.base + offset, 4);
}
bool esp_word(const call& c, u32 displacement, u32* out) { return stack_word(c, c.r->esp, displacement, out); }

// page << 12 and the count of the arguments at ESP + page_at and ESP + count_at.
bool page_run(const call& c, u32 page_at, u32 count_at, u32* linear, u32* count) {
  u32 page;
  if (!esp_word(c, page_at, &page) || !esp_word(c, count_at, count)) return false;
  *linear = page << kPageShift;
  return true;
}

void high_area(const call& c) {
  u32 base = c.p->win_highvmbase;
  // Testing the base first keeps the subtraction from wrapping. A base of 0xB0FFE000 gives two
  // pages.
  if (base && base < END_WINVIRT) unmap(c, base, (END_WINVIRT - base) / kPage, 0);
}

// A page of a machine's linear copy of its first megabyte also at its alias in the virtual-8086 area.
void low_area(const call& c, u32 linear, u32 count) {
  unmap(c, linear, count, 0);
  // The place inside the 4 MB region decides whether there is an alias. Three pages at 0x50F000
  // give offset 0x10F000 and room for one page, so the alias unmap is cut to that page and does
  // not run past 0x110000.
  u32 offset = linear & 0x3FF000;
  if (linear < k4M || offset >= kV86Area) return;
  u32 room = (kV86Area - offset) / kPage;
  unmap(c, offset, count < room ? count : room, 0);
}

bool low_area_at(const call& c, u32 page_at, u32 count_at) {
  u32 linear, count;
  if (!page_run(c, page_at, count_at, &linear, &count)) return false;
  low_area(c, linear, count);
  return true;
}

bool plain_at(const call& c, u32 page_at, u32 count_at) {
  u32 linear, count;
  if (!page_run(c, page_at, count_at, &linear, &count)) return false;
  unmap(c, linear, count, 0);
  return true;
}

// The pages at their place in the machine's high linear area and in every context.
bool high_and_low(const call& c, u32 vm_at, u32 page_at, u32 count_at) {
  u32 vm, linear, count, high;
  if (!esp_word(c, vm_at, &vm) || !page_run(c, page_at, count_at, &linear, &count)) return false;
  // The word at vm + 4 is what has to be added to reach the high copy. It is read before either
  // unmap, and an address that wraps or reaches past END_WINVIRT declines the call.
  u32 at = vm + 4;
  if (at < vm || at > END_WINVIRT - 4 || _V_guest_copy_in(&high, at, 4)) return false;
  unmap(c, linear + high, count, 0);
  unmap(c, linear, count, VPG_ALL_CONTEXTS);
  return true;
}

// The linear address whose page-table entry is at entry.
u32 linear_of_pte(u32 entry) { return ((entry - W95_PTEBASE) & ~3u) * 1024; }

// Computes the arithmetic flags that CMP a, b would leave. For a = 0x80 and b = 0x100 the result
// is 0xFFFFFF80, which gives CF and SF, 0x81; equal operands give PF and ZF, 0x44.
u32 cmp_flags(u32 a, u32 b) {
  u32 result = a - b, flags = 0;
  if (a < b) flags |= 0x1;
  if (!__builtin_parity(result & 0xff)) flags |= 0x4;
  if ((a ^ b ^ result) & 0x10) flags |= 0x10;
  if (!result) flags |= 0x40;
  if (result & 0x80000000u) flags |= 0x80;
  if ((a ^ b) & (a ^ result) & 0x80000000u) flags |= 0x800;
  return flags;
}

typedef bool (*service_fn)(const call& c);

// Takes its arguments relative to EBP, where the other stack services count from ESP.
bool discard_pages(const call& c) {
  u32 page, count;
  if (!stack_word(c, c.r->ebp, 8, &page) || !stack_word(c, c.r->ebp, 16, &count)) return false;
  unmap(c, page << kPageShift, count, 0);
  return true;
}
bool one_page_edx(const call& c) { return unmap(c, c.r->edx, 1, 0), true; }
bool flush_v86_maps(const call& c) {
  unmap(c, 0, kV86Pages, 0);
  high_area(c);
  return true;
}
bool flush_tlb(const call& c) { return ops().flush_tlb(c.p, 0), true; }
bool flush_high(const call& c) { return high_area(c), true; }
bool context_switch(const call& c) {
  u32 context;
  if (!esp_word(c, 0xC, &context)) return false;
  ops().context_switch(c.p, context);
  return true;
}
// EAX is the table's start and ECX the entry's index: 0xAF800000 with index 5 is the entry at
// 0xAF800014, which maps linear 0x5000.
bool unmap_pgr_alias(const call& c) { return unmap(c, linear_of_pte(c.r->eax + c.r->ecx * 4), 1, 0), true; }
bool lin_page_unlock(const call& c) { return low_area_at(c, 0x18, 0x1C); }
bool map_phys(const call& c) { return low_area_at(c, 0x1C, 0x20); }
bool alias(const call& c) { return low_area_at(c, 0x34, 0x38); }
bool page_decommit(const call& c) { return low_area_at(c, 0x1C, 0x20); }
bool unmap_tmp_alias(const call& c) {
  u32 linear;
  if (!esp_word(c, 4, &linear)) return false;
  unmap(c, linear, 1, 0);
  return true;
}
bool donate_to_cache(const call& c) { return unmap(c, c.r->esi << kPageShift, 1, 0), true; }
bool pg_free_args(const call& c) {
  // Held for the pg_free_flush that follows, which reads both values and does not clear them.
  c.p->w95_pgfreecnt = c.r->esi;
  c.p->w95_pgfreeaddr = c.r->edi << kPageShift;
  c.r->eax = c.r->esp + 0x1C;
  return true;
}
bool pg_free_flush(const call& c) {
  u32 start = c.p->w95_pgfreeaddr, count = c.p->w95_pgfreecnt;
  unmap(c, start, count, 0);
  // With no pages the last address below would lie before the start.
  if (!count) return true;
  // Summed in 64 bits, because a run reaching the top of the address space would wrap in 32 and
  // end the loop below too early.
  uint64_t last = uint64_t(start) + uint64_t(count) * kPage - 1;
  u32 end = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(last);
  u32 flag = start >= W95_SHARED_BEGIN ? VPG_ALL_CONTEXTS : 0;
  // Also unmaps the page-table pages that cover the run, one for each 4 MB touched. A start of
  // 0x400000 with 1025 pages ends at 0x800FFF, so 0xAF801000 and 0xAF802000 go.
  for (u32 t = W95_PTEBASE + ((start & 0xFFC00000) >> 10); t <= W95_PTEBASE + ((end & 0xFFC00000) >> 10); t += kPage)
    unmap(c, t, 1, flag);
  return true;
}
bool inst_swap_args(const call& c) {
  vm86* p = c.p;
  // Only one pair can be held. When one is still waiting, the new pair is not stored and the whole
  // TLB is flushed in its place.
  if (!p->w95_instESIpte && !p->w95_instEDIpte) {
    p->w95_instESIpte = c.r->esi;
    p->w95_instEDIpte = c.r->edi;
  } else {
    ops().flush_tlb(p, 0);
  }
  // The guest goes on as if it had just executed CMP ECX, 0x100; the other flags keep their
  // values.
  c.r->eflags = (c.r->eflags & ~kFlagsOfCmp) | cmp_flags(c.r->ecx, 0x100);
  return true;
}
void page_and_mirror(const call& c, u32 linear, u32 flag) {
  unmap(c, linear, 1, flag);
  // The first 64 KB of a 4 MB region show again 1 MB higher, so 0xC0005000 also unmaps 0xC0105000.
  if ((linear & 0x3FFFFF) < kFirstMegMirror) unmap(c, linear + 0x100000, 1, flag);
}
bool inst_swap_flush(const call& c) {
  vm86* p = c.p;
  u32 esi = p->w95_instESIpte, edi = p->w95_instEDIpte;
  // Cleared so that the next inst_swap_args can store its pair again; a zero entry means there is
  // nothing to unmap.
  p->w95_instESIpte = p->w95_instEDIpte = 0;
  if (esi) page_and_mirror(c, linear_of_pte(esi), 0);
  if (!edi) return true;
  u32 linear = linear_of_pte(edi);
  page_and_mirror(c, linear, 0);
  // The EDI page is also dropped at its low address, and there in every context.
  page_and_mirror(c, linear & 0x3FFFFF, VPG_ALL_CONTEXTS);
  return true;
}
bool vm_switch(const call& c) { return ops().vm_switch(c.p, c.r->ebx), true; }
bool w95_discard_pages(const call& c) { return high_and_low(c, 0x2C, 0x28, 0x30); }
bool page_flush(const call& c) { return plain_at(c, 0x18, 0x1C); }
bool commit_phys(const call& c) { return plain_at(c, 0x28, 0x2C); }
bool mod_page_bits(const call& c) { return high_and_low(c, 0x14, 0x18, 0x1C); }
bool mod_perms(const call& c) { return plain_at(c, 0x24, 0x28); }
bool page_commit(const call& c) { return plain_at(c, 0x4C, 0x50); }
bool sleep_system(const call& c) {
  c.r->eax = -c.r->eax;
  c.r->ecx = c.r->eax;
  // The registers are already final here, so the guest sees the same result whether or not it
  // slept; with virtual IF clear the call returns at once.
  if (c.p->v_flags & VF_IF) ops().sleep(c.p);
  return true;
}
bool osr2_decommit(const call& c) { return low_area_at(c, 0x20, 0x24); }

// Services 0x28-0x58; null: the emulator's.
constexpr service_fn _V_pminv_functab[_V_pminv_lastfunc - _V_pminv_firstfunc + 1] = {
    /* 28 */ discard_pages, one_page_edx, nullptr, flush_v86_maps, flush_tlb, flush_high, nullptr, nullptr,
    /* 30 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 38 */ context_switch, nullptr, unmap_pgr_alias, lin_page_unlock, map_phys, alias, page_decommit, nullptr,
    /* 40 */ nullptr, nullptr, unmap_tmp_alias, donate_to_cache, pg_free_args, pg_free_flush, inst_swap_args,
    /* 47 */ inst_swap_flush,
    /* 48 */ vm_switch, w95_discard_pages, page_flush, commit_phys, mod_page_bits, mod_perms, page_commit,
    /* 4f */ sleep_system,
    /* 50 */ osr2_decommit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 58 */ nullptr,
};
// Ties the table to the first and last service numbers. An entry left out of the list would shift
// those behind it and leave a null at the end, which this does not notice.
static_assert(sizeof _V_pminv_functab / sizeof *_V_pminv_functab == 49, "services 0x28-0x58");

// SGDT [EBP-8]: the GDTR image the emulator keeps, into a writable stack below the image view.
bool store_gdtr(const call& c) {
  if (!c.ss_known || c.ss.code || !c.ss.writable) return false;
  u32 ebp = c.ss.big ? c.r->ebp : c.r->ebp & 0xffff;
  // Below 8 the subtraction would wrap to the top of the address range.
  if (ebp < 8) return false;
  u32 offset = ebp - 8;
  u8 image[kGdtrBytes];
  if (!_V_seg_holds(c.ss, offset, kGdtrBytes, END_WINVIRT) || _V_guest_copy_in(image, c.p->pm_emgdtr, kGdtrBytes))
    return false;
  return !_V_guest_copy_out(c.ss.base + offset, image, kGdtrBytes);
}

}  // namespace

int _V_pminvemu(nxe_regs* r) {
  vm86* p = _V_regbase_session(r);
  if (!p) return 0;
  u8 op[4];
  // Later bytes are read only once the earlier ones call for them, so a short instruction at the
  // end of its segment is not refused for bytes it does not have.
  if (!_V_code_bytes(p, r, 0, op, 2) || (op[0] != MOP_PFX && op[0] != MOP_PFX_ALT)) return 0;
  call c{p, r, false, {}};
  c.ss_known = _V_seg_of(p, r->ss, &c.ss);
  if (op[1] == MOP_VXL) {
    if (!_V_code_bytes(p, r, 2, &op[2], 1)) return 0;
    u32 number = op[2];
    if (number < _V_pminv_firstfunc || number > _V_pminv_lastfunc) return 0;
    service_fn fn = _V_pminv_functab[number - _V_pminv_firstfunc];
    // The bytes F0 5F 2C select index 4, flush_tlb. EIP moves only after the handler succeeds, so
    // a declined call reaches the emulator still pointing at its instruction.
    if (!fn || !fn(c)) return 0;
    r->eip += 3;
    return 1;
  }
  if (op[1] != MOP_G7 || !_V_code_bytes(p, r, 2, &op[2], 2) || op[2] != kSgdtModrm || op[3] != kSgdtDisp) return 0;
  if (!store_gdtr(c)) return 0;
  r->eip += 4;
  return 1;
}
