#include "linear_access.h"

#include "descriptors/host_form.h"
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
constexpr uint32_t kGeneralProtection = 13;

// Entries are read only inside guest physical memory (bounded before the
// memory image's address is added), so none lands in the LDT slots, the swap
// mapping or the emulator.
uint32_t memory_size() { return emGuestMemorySize < EM_PHYSICAL_WINDOW ? emGuestMemorySize : EM_PHYSICAL_WINDOW; }

bool read_entry(uint32_t physical, uint32_t* entry) { return emReadPhysicalWord(physical, entry); }

void write_entry(uint32_t physical, uint32_t entry) { emrt::memcpy(guestPhysical(physical), &entry, 4); }

[[noreturn]] void page_exception(const char* fmt, uint32_t address, uint32_t error) {
  if (emTraced(EM_TRACE_PAGING)) emLog(fmt, address, error, emSegs[EM_CS].selector, emInstructionStart);
  emRaisePageFault(address, error);
}

bool paging_on() { return (emCR0 & EM_CR0_PE) && (emCR0 & EM_CR0_PG); }

}  // namespace

bool emReadPhysicalWord(uint32_t physical, uint32_t* word) {
  if (memory_size() < 4 || physical > memory_size() - 4) return false;
  emrt::memcpy(word, guestPhysical(physical), 4);
  return true;
}

bool emInPhysicalMemory(uint32_t physical, uint32_t length) {
  return uint64_t(physical) + length <= memory_size();
}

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

bool emGuestAccessArmed;

namespace {

// The bytes of a piece with paging off: those beyond guest memory read all
// ones and take no write.
void copy_unpaged(uint32_t address, uint8_t* bytes, uint32_t length, bool write) {
  const uint32_t size = memory_size();
  const uint32_t inside = address >= size ? 0 : (size - address < length ? size - address : length);
  if (inside) {
    uint8_t* guest = guestLinear(address);
    if (write) emrt::memcpy(guest, bytes, inside);
    else emrt::memcpy(bytes, guest, inside);
  }
  if (!write) emrt::memset(bytes + inside, 0xff, length - inside);
}

}  // namespace

void emLinearAccess(uint32_t address, uint32_t length, uint32_t cpl, bool write, void* buffer) {
  if (length == 0) return;
  // Nothing the guest names reaches the memory image or the emulator above it.
  if (uint64_t(address) + length > EM_GUEST_TOP) emRaiseException(kGeneralProtection, 0);
  const uint32_t first = address & kFrame;
  const uint32_t last = (address + length - 1) & kFrame;
  if (paging_on()) {
    emValidatePage(address, cpl, write);
    if (last != first) emValidatePage(last, cpl, write);
  }
  // The copy in one piece per page, each at its own host address; a host
  // fault during it is the guest's (the dispatcher raises it).
  emGuestAccessArmed = true;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t head = last != first ? kPage - (address & (kPage - 1)) : length;
  const uint32_t pieces[2][2] = {{0, head}, {head, length - head}};
  for (const auto& piece : pieces) {
    if (piece[1] == 0) continue;
    if (!paging_on()) {
      copy_unpaged(address + piece[0], bytes + piece[0], piece[1], write);
      continue;
    }
    uint8_t* guest = guestLinear(address + piece[0]);
    if (write) emrt::memcpy(guest, bytes + piece[0], piece[1]);
    else emrt::memcpy(bytes + piece[0], guest, piece[1]);
  }
  emGuestAccessArmed = false;
}
