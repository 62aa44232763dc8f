/*
 * Keeps a sorted list of free paragraph ranges in upper memory and, from what is left, writes the
 * layout that the guest reads. Allocations, exclusions and loaded UMB images all cut pieces out of
 * umb_free through cut(), and loaded images are also noted in umb_loaded. Once those are done,
 * umb_build_chain turns the two tables into an MCB chain when a DOS image is used, or into a boot
 * table when it is not. Public calls take byte addresses, while the tables hold paragraphs. A zero
 * first paragraph ends the list, so one slot must stay empty.
 */
#include "umb.h"


#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "dos_image.h"
#include "memimg.h"
#include "printmsg.h"

// Upper memory starts free: paragraphs A000 to FFFF.
UmbRange umb_free[UMB_SLOTS] = {{0xA000, 0xFFFF}};
uint32_t umb_loaded[UMB_SLOTS];

namespace {
// Ranges in use; the slot after the last is the end marker.
int umb_count() {
  int n = 0;
  while (n < UMB_SLOTS && umb_free[n].first) ++n;
  return n;
}

[[noreturn]] void conflict(uint32_t a, uint32_t b) {
  mon_fatal("UMB_CONFLICT", "%04x%04x", unsigned(a), unsigned(b));
  exit(PM_EXIT_FATAL);
}

// Opens a slot after i holding {first, last}; the list keeps its end marker.
void insert_after(int i, uint32_t first, uint32_t last, uint32_t a, uint32_t b) {
  int n = umb_count();
  // The check comes before the move: with 15 ranges in use, the sixteenth slot is the end marker
  // that the unbounded loops below rely on.
  if (n >= UMB_SLOTS - 1) conflict(a, b);
  memmove(&umb_free[i + 2], &umb_free[i + 1], sizeof(UmbRange) * (n - i - 1));
  umb_free[i + 1] = {first, last};
}

// An emptied range leaves the list; the later ones move up.
void remove_at(int i) {
  memmove(&umb_free[i], &umb_free[i + 1], sizeof(UmbRange) * (UMB_SLOTS - 1 - i));
  umb_free[UMB_SLOTS - 1] = {0, 0};
}

// Takes paragraphs [s, e] out of range i, which holds them; answers whether
// range i is still there.
bool cut(int i, uint32_t s, uint32_t e, uint32_t a, uint32_t b) {
  UmbRange &r = umb_free[i];
  // A cut of the whole range also takes this branch: F800-FFFF becomes first 10000, last FFFF,
  // which the test below sees as empty.
  if (s == r.first) {
    r.first = e + 1;
  } else if (e == r.last) {
    r.last = s - 1;
  } else {
    // The upper part is stored before r.last is shortened, because it needs the old end. Taking
    // D000-D0FF from C000-EFFF leaves C000-CFFF here and D100-EFFF in the next slot.
    insert_after(i, e + 1, r.last, a, b);
    r.last = s - 1;
  }
  if (r.first <= r.last) return true;
  remove_at(i);
  return false;
}

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint8_t *mcb_at(uint32_t para) { return guest_mem + para * 16; }

// Writes type 'M' for each block; umb_build_image changes the final one to 'Z' when the walk is
// over.
void write_mcb(uint32_t para, uint32_t owner, uint32_t size) {
  uint8_t *m = mcb_at(para);
  memset(m, 0, 16);
  m[0] = 'M';
  put16(m + 1, owner);
  put16(m + 3, size);
  if (owner == 8) memcpy(m + 8, "SC", 2);
}

// A UMB image begins with its MCB, whose size gives the block's extent.
void load_umb(const char *path, uint32_t addr) {
  // The image has to be in guest memory before its size can be read from the MCB at addr.
  image_load(path, addr, {UPPER_MEMORY_START, UPPER_MEMORY_END});
  uint32_t end = addr + 16 * get16(guest_mem + addr + 3);
  // One more paragraph is reserved for the MCB that follows, except when the block ends at F7FF,
  // right below UMB_CHAIN_END.
  if (end != 0xF7FF0) end += 16;
  umb_alloc(addr, end);
  int slot = UMB_SLOTS - 1;
  for (int i = 0; i < UMB_SLOTS; ++i)
    if (!umb_loaded[i]) {
      slot = i;
      break;
    }
  umb_loaded[slot] = addr >> 4;
}

// The table is in load order, so this searches for the lowest block at or above from. Empty slots
// are zero and fall below any from that the chain walk passes.
uint32_t next_loaded(uint32_t from) {
  uint32_t best = UMB_CHAIN_END;
  for (uint32_t seg : umb_loaded)
    if (seg >= from && seg < best) best = seg;
  return best;
}
}  // namespace

void umb_reset() {
  memset(umb_free, 0, sizeof umb_free);
  memset(umb_loaded, 0, sizeof umb_loaded);
  umb_free[0] = {0xA000, 0xFFFF};
}

void umb_alloc(uint32_t a, uint32_t b) {
  a >>= 4;
  b >>= 4;
  mon_log(MON_LOG_GENERAL, "umb_alloc: %04x - %04x\n", unsigned(a), unsigned(b));
  for (int i = 0; umb_free[i].first; ++i) {
    // Both ends must lie in the same range, so taking a paragraph twice ends in the conflict
    // below.
    if (umb_free[i].first <= a && umb_free[i].last >= b) {
      cut(i, a, b, a, b);
      return;
    }
  }
  conflict(a, b);
}

void exclude_umb(uint32_t a, uint32_t b) {
  if (!dos_image_off()) return;
  a >>= 4;
  b >>= 4;
  mon_log(MON_LOG_GENERAL, "exclude_umb: %04x - %04x\n", unsigned(a), unsigned(b));
  // A request that reaches outside upper memory is dropped whole, not clipped.
  if (a <= 0x9FFF || b > 0xFFFF) return;
  uint32_t from = a;
  int i = 0;
  while (i < UMB_SLOTS && umb_free[i].first && umb_free[i].first <= b && from <= b) {
    UmbRange r = umb_free[i];
    if (r.last < from) {
      ++i;
      continue;
    }
    uint32_t s = from > r.first ? from : r.first;
    uint32_t e = r.last >= b ? b : r.last;
    // When cut() removes the entry, the next range has moved into slot i, so the index stays. For
    // E000-F8FF, the first pass trims C000-EFFF to DFFF and the second moves F800 up to F900.
    if (cut(i, s, e, a, b)) ++i;
    from = e + 1;
  }
}

void umb_load_images(const std::string &image_path) {
  if (dos_image_off()) return;
  each_addressed_image(image_path, "umb_load_images", "umb_", load_umb);
}

void umb_build_image() {
  mon_log(MON_LOG_GENERAL, "umb_build_image: Building UMB MCB chain.\n");
  int r = 0;
  uint8_t *last = nullptr;
  // The walk starts at the last paragraph below upper memory, and each step lands on the place of
  // the next MCB.
  for (uint32_t cur = 0x9FFF; cur < UMB_CHAIN_END;) {
    uint32_t next = next_loaded(cur);
    const UmbRange &range = umb_free[r];
    if (!range.first && next == UMB_CHAIN_END) break;
    mon_log(MON_LOG_GENERAL, "umb_build_image: off = %x, up = %x - %x, umb = %x\n", unsigned(cur),
            unsigned(range.first), unsigned(range.last), unsigned(next));
    uint32_t size;
    // A loaded block keeps the MCB it came with; just its size is used to step over it.
    if (cur == next) {
      size = get16(mcb_at(cur) + 3);
      mon_log(MON_LOG_GENERAL, "umb_build_image: Use loaded UMB seg %x size %x\n", unsigned(cur), unsigned(size));
    } else if (range.first && (range.first == cur || range.first == cur + 1)) {
      // The range's last paragraph is left for the next MCB: C800-EFFF gives 27FE, and the walk
      // goes on at EFFF.
      size = range.last - cur - 1;
      // If a loaded block or the chain end follows directly, no MCB is needed there and the block
      // takes that paragraph too.
      if (cur + size + 1 == next - 1) ++size;
      write_mcb(cur, 0, size);
      mon_log(MON_LOG_GENERAL, "umb_build_image: Build free seg at %x size %x\n", unsigned(cur), unsigned(size));
      ++r;
    } else {
      // Memory in use is covered up to the next free range or loaded block, whichever is nearer.
      uint32_t upto = range.first && range.first < next ? range.first : next;
      size = (upto - cur - 1) & 0xFFFF;
      write_mcb(cur, 8, size);
      mon_log(MON_LOG_GENERAL, "umb_build_image: Build SC seg at %x size %x\n", unsigned(cur), unsigned(size));
    }
    last = mcb_at(cur);
    cur += size + 1;
  }
  // Done after the loop, since the last block is not known earlier; it may be a loaded one.
  if (last) last[0] = 'Z';
}

void umb_write_boot_table() {
  mon_log(MON_LOG_GENERAL, "Writing umb boot table:");
  uint8_t *p = guest_mem + UMB_BOOT_TABLE;
  for (int i = 0; umb_free[i].first; ++i, p += 4) {
    uint32_t count = umb_free[i].last - umb_free[i].first + 1;
    mon_log(MON_LOG_GENERAL, "%x#%x,", unsigned(umb_free[i].first), unsigned(count));
    put16(p, umb_free[i].first);
    put16(p + 2, count);
  }
  put16(p, 0);
  put16(p + 2, 0);
  mon_log(MON_LOG_GENERAL, "\n");
}

void umb_build_chain() {
  for (int i = 0; umb_free[i].first; ++i)
    mon_log(MON_LOG_GENERAL, "umb_build_chain: %04x - %04x\n", unsigned(umb_free[i].first),
            unsigned(umb_free[i].last));
  if (!dos_image_off())
    umb_build_image();
  else
    umb_write_boot_table();
}
