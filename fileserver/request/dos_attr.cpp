/*
 * Builds a DOS attribute byte from the host file's mode, its name and a list of extra bits kept in
 * memory. The list is keyed by device and inode, so a record follows the file through a rename,
 * but it lasts no longer than the process. Setting no bits removes a record, so an entry in the
 * list has at least one bit set.
 */
#include "dos_attr.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "qpx_log.h"
#include "vxllog.h"

namespace {

struct specFileT {
  specFileT *next;
  uint32_t dev_lo, dev_hi;
  uint32_t ino;
  uint8_t bits;  // DOS_ATTR_HIDDEN and DOS_ATTR_SYSTEM only
};

constexpr uint8_t SPEC_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;
constexpr int MAX_SUPPLEMENTARY_GROUPS = 32;

specFileT *spec_files;  // newest first

// Returns the address of the pointer that leads to the record, or of the final null pointer when
// there is none. Removal can then unlink the first and later records in the same way.
specFileT **find_spec(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino) {
  specFileT **link = &spec_files;
  while (*link != nullptr &&
         !((*link)->dev_lo == dev_lo && (*link)->dev_hi == dev_hi && (*link)->ino == ino))
    link = &(*link)->next;
  return link;
}

bool attr_log() { return (dbgEnable & QPX_LOG_ATTR) != 0; }

bool in_my_groups(gid_t gid) {
  if (gid == getgid()) return true;
  gid_t groups[MAX_SUPPLEMENTARY_GROUPS];
  int n = getgroups(MAX_SUPPLEMENTARY_GROUPS, groups);
  for (int i = 0; i < n; i++)
    if (groups[i] == gid) return true;
  return false;
}

// Whether the server's user may write the file by its mode bits.
bool writable_by_me(const struct stat *st) {
  if (st->st_uid == getuid()) return (st->st_mode & S_IWUSR) != 0;
  if (in_my_groups(st->st_gid)) return (st->st_mode & S_IWGRP) != 0;
  return (st->st_mode & S_IWOTH) != 0;
}

}  // namespace

uint8_t get_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino) {
  specFileT *rec = *find_spec(dev_lo, dev_hi, ino);
  if (rec == nullptr) {
    if (attr_log())
      debug_printf("No spec attr for (%lu:%lu): returning 0\n", static_cast<unsigned long>(dev_lo),
                   static_cast<unsigned long>(ino));
    return 0;
  }
  if (attr_log())
    debug_printf("Found attr for (%lu:%lu): returning %x\n", static_cast<unsigned long>(dev_lo),
                 static_cast<unsigned long>(ino), rec->bits);
  return rec->bits;
}

int set_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino, uint8_t bits) {
  if (attr_log())
    debug_printf("Save attr %#x for (%lu:%lu)\n", bits, static_cast<unsigned long>(dev_lo),
                 static_cast<unsigned long>(ino));
  // Other bits are dropped before the test for zero, so 0x21 removes the record and 0x23 stores
  // 0x02.
  bits &= SPEC_BITS;
  if (bits == 0) {
    remove_spec_attr(dev_lo, dev_hi, ino);
    if (attr_log()) debug_printf("Nothing special, (maybe removed old data)\n");
    return 1;
  }
  specFileT *rec = *find_spec(dev_lo, dev_hi, ino);
  if (rec == nullptr) {
    rec = static_cast<specFileT *>(malloc(sizeof *rec));
    if (rec == nullptr) {
      if (attr_log()) debug_printf("No memory for specFileT data\n");
      return 0;
    }
    *rec = {spec_files, dev_lo, dev_hi, ino, 0};
    // The new record already points to the old first one, so making it the head completes the
    // insertion.
    spec_files = rec;
  }
  rec->bits = bits;
  if (attr_log())
    debug_printf("Set entry %p for (%lu:%lu) to %#x\n", static_cast<void *>(rec),
                 static_cast<unsigned long>(dev_lo), static_cast<unsigned long>(ino), bits);
  return 1;
}

void remove_spec_attr(uint32_t dev_lo, uint32_t dev_hi, uint32_t ino) {
  if (attr_log())
    debug_printf("Remove attr for (%lu:%lu)\n", static_cast<unsigned long>(dev_lo),
                 static_cast<unsigned long>(ino));
  specFileT **link = find_spec(dev_lo, dev_hi, ino);
  specFileT *rec = *link;
  if (rec == nullptr) return;
  *link = rec->next;
  if (attr_log()) debug_printf("Free entry %p\n", static_cast<void *>(rec));
  free(rec);
}

uint8_t dos_attributes(const struct stat *st, const char *path) {
  const char *slash = strrchr(path, '/');
  const char *base = slash != nullptr ? slash + 1 : path;
  uint64_t dev = st->st_dev;
  uint8_t attr = get_spec_attr(static_cast<uint32_t>(dev), static_cast<uint32_t>(dev >> 32),
                               static_cast<uint32_t>(st->st_ino));
  bool dot_name = base[0] == '.';
  if (S_ISDIR(st->st_mode)) {
    attr |= DOS_ATTR_DIRECTORY;
    if (dot_name && strcmp(base, ".") != 0 && strcmp(base, "..") != 0) attr |= DOS_ATTR_HIDDEN;
  } else {
    // The archive bit depends on the stored bits alone, so this test must come before the dot name
    // adds its hidden bit. A writable ".profile" without a record gives 0x22; with a stored hidden
    // bit it gives 0x02.
    if (attr == 0) attr |= DOS_ATTR_ARCHIVE;
    else if (attr_log())
      debug_printf("Not setting ARCHIVE bit for %s due to SpecFileAttr %x\n", path, attr);
    if (dot_name) attr |= DOS_ATTR_HIDDEN;
    // Directories don't get the read-only bit, whatever their mode.
    if (!writable_by_me(st)) attr |= DOS_ATTR_READONLY;
  }
  if (attr_log()) debug_printf("Got attr %#x for '%s'\n", attr, path);
  return attr;
}
