/*
 * Gives files a version id that changes when a file of the same inode is deleted, and puts it into
 * open replies with a control byte that says how the file may be cached. init_svcache must run
 * first, since it empties the table and records the device and drives; svcache_set_drive then
 * switches caching on or off for the current drive. svcache_delete raises versions in a hash table
 * by inode, and cache_ctrl reads them through svcache_get_version. An inode without an entry
 * counts as version 0, so only deleted ones take memory.
 */
#include "svcache.h"

#include <cerrno>
#include <cstdlib>
#include <cctype>

#include "fsio_monitor.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

constexpr int CHAIN_COUNT = 113;
// The two bit counts are used in the trace output alone; the limits in force are SVCACHE_MAX_INUM
// and SVCACHE_VERSION_MASK.
constexpr int INUM_BITS = 20;
constexpr int VERSION_BITS = 12;
constexpr uint32_t HIGH_INUM_SHIFT = 16;  // bits 16-19 of the inode go into the id

struct svEntry {
  svEntry *next;
  uint32_t long_ino;
  uint16_t vers_id;  // version number << 4 | inode bits 16-19
  uint16_t reserved;
};

svEntry *chains[CHAIN_COUNT];
int entry_count;
uint8_t cache_control;
dev_t cache_dev;
int pers_drive;
int shared_drive;
// Stays false after init_svcache until svcache_set_drive names a drive that qualifies.
bool cache_on;

bool traced() { return (dbgEnable & SVCACHE_LOG) != 0; }

// Inode 0x5ABCD gives 0x0005: version 0 in the upper 12 bits and the inode's top four bits below.
uint16_t version_zero(uint32_t ino) { return static_cast<uint16_t>((ino >> HIGH_INUM_SHIFT) & 0xF); }

svEntry *find(uint32_t ino) {
  for (svEntry *e = chains[ino % CHAIN_COUNT]; e != nullptr; e = e->next)
    if (e->long_ino == ino) return e;
  return nullptr;
}

void clear_table() {
  // head is a reference to the array slot, so the loop leaves each chain null and ready for use.
  for (svEntry *&head : chains) {
    while (head != nullptr) {
      svEntry *next = head->next;
      free(head);
      head = next;
    }
  }
  entry_count = 0;
}

// Drive numbers start at 1, so "C:" gives 3; 0 stands for no drive.
int drive_of_letter(const char *value) {
  if (value == nullptr || !isalpha(static_cast<unsigned char>(value[0]))) return 0;
  return tolower(static_cast<unsigned char>(value[0])) - 'a' + 1;
}

}  // namespace

void init_svcache() {
  clear_table();
  // The early returns below leave this at 0, which makes cache_ctrl refuse caching for the whole
  // session.
  cache_control = 0;
  cache_on = false;
  shared_drive = 0;
  pers_drive = get_pers_drive();
  const char *root = pers_drive > 0 ? get_drive_root(pers_drive) : nullptr;
  if (root == nullptr || root[0] == '\0') {
    if (traced()) debug_printf("init_svcache: no pers_home\n");
    return;
  }
  struct stat st;
  if (stat(root, &st) != 0) {
    if (traced()) debug_printf("init_svcache: stat of %s failed, errno %d\n", root, errno);
    return;
  }
  cache_dev = st.st_dev;
  const char *ctrl = getVexalEnv("VEXAL_VCACHE");
  // The setting is read as hexadecimal: 0D gives 13, which has the SVCACHE_CTRL_WRITABLE bit
  // clear. Text without a hexadecimal number gives 0 and turns caching off.
  cache_control = ctrl != nullptr ? static_cast<uint8_t>(strtoul(ctrl, nullptr, 16)) : SVCACHE_CTRL_DEFAULT;
  shared_drive = drive_of_letter(getVexalEnv("VEXAL_VCACHE_SHARED_DRIVE"));
  if (!traced()) return;
  debug_printf("init_svcache: pers dir: %s, stdev = %x, cachectrl = %x\n", root,
               static_cast<unsigned>(cache_dev), cache_control);
  debug_printf("init_svcache: total_inum_bits = %d, num_version_bits = %d\n", INUM_BITS,
               VERSION_BITS);
  debug_printf("init_svcache: max_cacheable_inum = 0x%x, max_version_num = 0x%x\n",
               SVCACHE_MAX_INUM, SVCACHE_VERSION_MASK);
  debug_printf("init_svcache: persdrv_drive_num = 0x%x, svcache_shared_drive_num = 0x%x\n",
               pers_drive, shared_drive);
}

void svcache_set_drive(int drive) {
  // Zero is excluded because it is also the value of an unset personal or shared drive and would
  // match it.
  cache_on = drive != 0 && (drive == pers_drive || drive == shared_drive);
}

// Both reply fields stay 0 unless all tests pass, so a refusal also clears what the packet held
// before.
void cache_ctrl(const char *path, const struct stat *st, qpx_packet *reply) {
  if (traced()) debug_printf("cache_ctrl: file %s\n", path);
  uint8_t ctrl = 0;
  uint16_t vers = 0;
  if (!cache_on || cache_control == 0) {
    if (traced()) debug_printf("cache_ctrl: no caching: wrong drive\n");
  } else if (st->st_dev != cache_dev) {
    if (traced())
      debug_printf("cache_ctrl: no caching: wrong dev: dev = %x, cachedev = %x\n",
                   static_cast<unsigned>(st->st_dev), static_cast<unsigned>(cache_dev));
  } else if (st->st_ino > SVCACHE_MAX_INUM) {
    if (traced())
      debug_printf("cache_ctrl: no caching: ino too big: ino = %lx\n",
                   static_cast<unsigned long>(st->st_ino));
  } else if (!(cache_control & SVCACHE_CTRL_WRITABLE) && (st->st_mode & 0222)) {
    if (traced()) debug_printf("cache_ctrl: no caching: writeable file and no write caching\n");
  } else {
    ctrl = cache_control;
    vers = svcache_get_version(st);
  }
  reply->drvNum = ctrl;
  reply->versNum = vers;
  if (traced())
    debug_printf("cache_ctrl: ctrl %x, vers %x, ino %x\n", ctrl, vers,
                 static_cast<unsigned>(st->st_ino));
}

uint16_t svcache_get_version(const struct stat *st) {
  uint32_t ino = static_cast<uint32_t>(st->st_ino) & SVCACHE_MAX_INUM;
  const svEntry *e = find(ino);
  if (e != nullptr) return e->vers_id;
  if (traced()) {
    int len = 0;
    for (const svEntry *c = chains[ino % CHAIN_COUNT]; c != nullptr; c = c->next) len++;
    debug_printf("svcache_get_version: listlen[%d] = %d\n", static_cast<int>(ino % CHAIN_COUNT), len);
  }
  // Matches what svcache_delete starts from, so an id given out before the first deletion differs
  // from the one after it.
  return version_zero(ino);
}

void svcache_delete(const char *path, const struct stat *st) {
  // The current drive is not tested here: a deletion counts even while caching is off, or an old
  // id could be given out again later.
  if (st->st_dev != cache_dev || st->st_ino > SVCACHE_MAX_INUM) return;
  uint32_t ino = static_cast<uint32_t>(st->st_ino);
  svEntry *e = find(ino);
  if (e == nullptr) {
    e = static_cast<svEntry *>(calloc(1, sizeof(svEntry)));
    if (e == nullptr) {
      if (dbgEnable & 0x1000) debug_printf("svcache_delete: no memory for %s\n", path);
      return;
    }
    e->long_ino = ino;
    e->vers_id = version_zero(ino);
    e->next = chains[ino % CHAIN_COUNT];
    chains[ino % CHAIN_COUNT] = e;
    entry_count++;
    if (traced()) debug_printf("svcache_delete: struct count = %d\n", entry_count);
  }
  // Only the version part goes up: 0x0005 becomes 0x0015. After 4095 it wraps, so 0xFFF5 becomes
  // 0x0005 and the inode bits stay intact.
  uint16_t vers_num = static_cast<uint16_t>(((e->vers_id >> 4) + 1) & SVCACHE_VERSION_MASK);
  e->vers_id = static_cast<uint16_t>(vers_num << 4 | (e->vers_id & 0xF));
  if (traced()) {
    debug_printf("svcache_delete: fname %s:\n", path);
    debug_printf("  long_ino %x, vers_num %x, short_ino %x, vers_id %x\n", ino, vers_num,
                 version_zero(ino), e->vers_id);
  }
}
