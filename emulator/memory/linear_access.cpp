#include "linear_access.h"

#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kFrame = 0xfffff000;
constexpr uint32_t kPresent = 0x1, kWritable = 0x2, kUser = 0x4, kAccessed = 0x20, kDirty = 0x40;
// Guest physical memory is the memory image from 0xB1000000 up to the LDT
// slots at 0xB9000000: no entry is read or written beyond that window.
constexpr uint32_t kPhysicalWindow = 0x08000000;

bool read_entry(uint32_t physical, uint32_t* entry) {
  if (physical > kPhysicalWindow - 4) return false;
  emrt::memcpy(entry, guestPhysical(physical), 4);
  return true;
}

void write_entry(uint32_t physical, uint32_t entry) { emrt::memcpy(guestPhysical(physical), &entry, 4); }

[[noreturn]] void page_exception(const char* fmt, uint32_t address, uint32_t error) {
  if (emTraced(EM_TRACE_PAGING)) emLog(fmt, address, error, emSegs[EM_CS].selector, emInstructionStart);
  emRaisePageFault(address, error);
}

bool paging_on() { return (emCR0 & EM_CR0_PE) && (emCR0 & EM_CR0_PG); }

}  // namespace

void emValidatePage(uint32_t address, uint32_t cpl, bool write) {
  const bool user = cpl == 3;
  const uint32_t kind = (write ? kWritable : 0) | (user ? kUser : 0);
  const uint32_t pde_at = (emCR3 & kFrame) + (address >> 22) * 4;
  uint32_t pde;
  if (!read_entry(pde_at, &pde) || !(pde & kPresent))
    page_exception("emValidatePage: PageException(PageDir): addr=%x, err=%x, cs:eip=%x:%x\n", address, kind);
  if (!(pde & kAccessed)) write_entry(pde_at, pde |= kAccessed);
  const uint32_t pte_at = (pde & kFrame) + ((address >> 12) & 0x3ff) * 4;
  uint32_t pte = 0;
  const bool present = read_entry(pte_at, &pte) && (pte & kPresent);
  const bool refused = user && (!(pde & pte & kUser) || (write && !(pde & pte & kWritable)));
  if (!present || refused)
    page_exception("emValidatePage: PageException: addr=%x, err=%x, cs:eip=%x:%x\n", address,
                   (present ? kPresent : 0) | kind);
  uint32_t updated = pte | kAccessed | (write ? kDirty : 0);
  if (updated != pte) write_entry(pte_at, updated);
}

void emLinearAccess(uint32_t address, uint32_t length, uint32_t cpl, bool write, void* buffer) {
  if (length == 0) return;
  const uint32_t first = address & kFrame;
  const uint32_t last = (address + length - 1) & kFrame;
  if (paging_on()) {
    emValidatePage(address, cpl, write);
    if (last != first) emValidatePage(last, cpl, write);
  }
  // The copy in one piece per page, each at its own host address.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t head = last != first ? kPage - (address & (kPage - 1)) : length;
  const uint32_t pieces[2][2] = {{0, head}, {head, length - head}};
  for (const auto& piece : pieces) {
    if (piece[1] == 0) continue;
    uint8_t* guest = guestLinear(address + piece[0]);
    if (write) emrt::memcpy(guest, bytes + piece[0], piece[1]);
    else emrt::memcpy(bytes + piece[0], guest, piece[1]);
  }
}
