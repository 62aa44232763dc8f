// The guest's page directory and tables are read and written through the
// memory image's view, only inside guest memory.
#include <hk/kernel.h>

#include "guest_contexts.h"
#include "guest_pagewalk.h"
#include "handover/ldt_cache.h"
#include "modbit.h"

u32 _V_vpg_cnt_pgon_fault, _V_vpg_cnt_pgoff_fault, _V_vpg_cnt_virt_pgflt;

namespace {

constexpr u32 kPage = 4096, kFrameMask = ~u32(0xfff);
constexpr u32 kPresent = 0x1, kWritable = 0x2, kUser = 0x4, kAccessed = 0x20, kDirty = 0x40;
constexpr u32 kCr0Wp = 0x10000;
constexpr u32 kHostTop = 0xBFFFFFFF;

bool paging(const vm86* p) { return p->vm86_mode & VM86MD_PAGING; }

// A frame of guest memory.
bool guest_frame(const vm86* p, u32 frame) { return frame < p->v_memimg.dos_size && frame < VXL_MAXWINPHYS; }

// The word at guest physical address at, when it lies in guest memory.
bool read_word(const vm86* p, u32 at, u32* out) {
  if (at > p->v_memimg.dos_size || p->v_memimg.dos_size - at < 4) return false;
  return !copy_from_user(out, reinterpret_cast<const void*>(uintptr_t(VXL_IMAGE_VIEW + at)), 4);
}

bool write_byte(const vm86* p, u32 at, u8 value) {
  if (at >= p->v_memimg.dos_size) return false;
  return !copy_to_user(reinterpret_cast<void*>(uintptr_t(VXL_IMAGE_VIEW + at)), &value, 1);
}

u32 pde_address(const vm86* p, u32 linear) { return (p->v_cr3 & kFrameMask) + (linear >> 22) * 4; }
u32 pte_address(u32 pde, u32 linear) { return (pde & kFrameMask) + ((linear >> 12) & 0x3ff) * 4; }

// A walk of the guest's tables; each step answers false where the guest's
// tables end the walk.
struct walk {
  const vm86* p;
  u32 pde_at = ~u32(0), pde = 0;
  // The directory entry of linear, read again only for another entry; an
  // unreadable one counts as all ones.
  bool directory(u32 linear) {
    u32 at = pde_address(p, linear);
    if (at != pde_at) {
      pde_at = at;
      if (!read_word(p, at, &pde)) pde = ~u32(0);
    }
    return (pde & kPresent) && guest_frame(p, pde & kFrameMask);
  }
  bool table(u32 linear, u32* pte) {
    if (!read_word(p, pte_address(pde, linear), pte)) *pte = ~u32(0);
    return (*pte & kPresent) && guest_frame(p, *pte & kFrameMask);
  }
};

}  // namespace

int _V_win_vir2phys(vm86* p, u32 linear, s32 length, u32* pages, int max) {
  if (length <= 0) return -1;
  uint64_t end = uint64_t(linear) + u32(length);
  int n = 0;
  walk w{p};
  if (paging(p) && !p->v_cr3) return -1;
  for (uint64_t page = linear & kFrameMask; page < end; page += kPage) {
    if (n >= max) return -1;
    u32 at = u32(page);
    if (paging(p)) {
      u32 pte;
      if (!w.directory(at) || !w.table(at, &pte)) return -1;
      at = VXL_IMAGE_VIEW + (pte & kFrameMask);
    } else if (at < VXL_IMAGE_VIEW) {
      if (!guest_frame(p, at)) return -1;
      at += VXL_IMAGE_VIEW;
    }
    pages[n++] = at;
  }
  return n;
}

int _V_get_win_mapping(vm86* p, u32 linear, u32* error) {
  auto absent = [error] {
    *error &= ~PF_PROTECTION;
    return 0;
  };
  auto violation = [error] {
    *error |= PF_PROTECTION;
    return 0;
  };
  walk w{p};
  if (!p->v_cr3 || !w.directory(linear)) return absent();
  if (!(w.pde & kAccessed) && !write_byte(p, w.pde_at, u8(w.pde | kAccessed))) return absent();
  u32 pte_at = pte_address(w.pde, linear), pte;
  if (!read_word(p, pte_at, &pte) || !(pte & kPresent)) return absent();
  bool user = pte & kUser, writable = pte & kWritable;
  if ((*error & PF_USER) && !user) return violation();
  bool map_write = false, map_user = user;
  if (*error & PF_WRITE) {
    if (!writable) {
      if ((*error & PF_USER) || (p->v_cr0 & kCr0Wp)) return violation();
      map_user = false;  // a supervisor write with WP clear: the page is the supervisor's only
    }
    map_write = true;
    pte |= kDirty;
  } else {
    // A clean page is mapped read-only: the first write faults again and makes it dirty.
    map_write = writable && (pte & kDirty);
  }
  pte |= kAccessed;
  if (!write_byte(p, pte_at, u8(pte))) return absent();
  u32 prot = (map_write ? kWritable : 0) | (map_user ? kUser : 0);
  return _V_map_winpg(p, linear & kFrameMask, pte & kFrameMask, 0, prot) == 0;
}

int _V_win_pgfault(vm86* p, u32 address, u32 error) {
  if (!nxe_check_vm86() || nxe_get_vm86p() != p) return -1;
  if (p->v_irbits & VI_PGFAULT) {
    printk("Vexal: _V_win_pgfault- lost fault addr %x, err = %x, prevaddr %lx, preverr %x", address, error,
           (unsigned long)p->v_cr2, unsigned(p->v_pgflt_err));
    return 0;
  }
  p->v_cr2 = address;
  p->v_pgflt_err = u16(error);
  _V_atomic_orl(&p->v_irbits, VI_PGFAULT);
  return 0;
}

int _V_vpg_pgfault(vm86* p, u32 error, u32 address, int wfltok) {
  if ((p->vm86_mode & VM86MD_MODBIT) && (error & PF_WRITE)) _V_modbit_write_fault(p, address, 0);
  // A write into the watched guest LDT unprotects its page, which the host
  // then faults in as the mapping now says.
  if ((p->vm86_mode & VM86MD_LDT_WATCH) && (error & PF_WRITE)) _V_mldt_write_fault(p, address);
  if (!paging(p) || address >= VXL_IMAGE_VIEW) {
    ++_V_vpg_cnt_pgoff_fault;
    if (address <= kHostTop && nxe_upageflt(address, error)) return 0;
    if (paging(p) && wfltok == 1) return _V_win_pgfault(p, address, error);
    return -1;
  }
  ++_V_vpg_cnt_pgon_fault;
  if (_V_get_win_mapping(p, address, &error)) return 0;
  ++_V_vpg_cnt_virt_pgflt;
  return wfltok == 1 ? _V_win_pgfault(p, address, error) : -1;
}

int _V_vpg_pgflt_to_win(nxe_regs* r, u32 address, u32 length, int write, int kernel) {
  auto* p = reinterpret_cast<vm86*>(uintptr_t(r->session));
  if (!p || !paging(p) || !p->v_cr3) return -1;
  u32 first_left = kPage - (address & (kPage - 1));
  int pages = length > first_left ? 2 : 1;
  for (int i = 0; i < pages; ++i) {
    u32 at = i ? (address & kFrameMask) + kPage : address;
    u32 pde_at = pde_address(p, at);
    u32 pde = ~u32(0), pte = ~u32(0);
    if (!read_word(p, pde_at, &pde)) pde = ~u32(0);
    bool fault = false, protection = false;
    if (!(pde & kPresent)) {
      fault = true;
    } else if (!guest_frame(p, pde & kFrameMask)) {
      return -1;
    } else {
      if (!read_word(p, pte_address(pde, at), &pte)) pte = ~u32(0);
      if (!(pte & kPresent)) {
        fault = true;
      } else if (!guest_frame(p, pte & kFrameMask)) {
        return -1;
      } else if (!kernel && (!(pte & kUser) || (write && !(pte & kWritable)))) {
        fault = protection = true;
      }
    }
    if (!fault) continue;
    u32 error = (protection ? PF_PROTECTION : 0) | (write ? PF_WRITE : 0) | (kernel ? 0 : PF_USER);
    return _V_win_pgfault(p, at, error);
  }
  return -1;
}

int _V_vpg_kfault(u32 address, u32 error) {
  auto* p = static_cast<vm86*>(nxe_get_vm86p());
  if (!p || !nxe_check_vm86() || !paging(p) || address >= VXL_IMAGE_VIEW) return -1;
  // The host's own page-fault state stays as it was.
  nxe_pgfault_state state;
  nxe_pgfault_get_state(&state);
  int resolved = _V_vpg_pgfault(p, error, address, 0);
  nxe_pgfault_restore_state(&state);
  return resolved;
}
