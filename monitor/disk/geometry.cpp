// A unit's geometry and data offset from what its path holds: a virtual disk
// header, a FAT boot record, a master boot record with its partitions, a
// floppy drive's own parameters, or a CD-ROM volume.
#include <unistd.h>

#include <cstring>

#include "core/mon_state.h"
#include "disk_unit.h"
#include "vdisk_format.h"

namespace {

// Tables of an extended chain followed at most.
constexpr int MAX_PART_TABLES = 64;
// Together these make 2 * 18 * 80 = 2880 sectors.
constexpr uint16_t UNKNOWN_HEADS = 2, UNKNOWN_SPT = 18, UNKNOWN_CYLINDERS = 80;

// Built from single bytes, so the value is little-endian and the pointer needs no alignment.
uint16_t word_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t dword_at(const uint8_t *p) { return uint32_t(word_at(p)) | uint32_t(word_at(p + 2)) << 16; }

// A short read counts as a failure. Reading at an offset leaves the descriptor's own position
// alone, so d_file_pos stays true.
bool read_at(int fd, uint64_t offset, void *buf, size_t length) {
  return pread64(fd, buf, length, off64_t(offset)) == ssize_t(length);
}

bool is_fat_boot_record(const uint8_t *sector) { return sector[0] == 0xEB && sector[2] == 0x90; }

// An entry of another type is not counted, so a table that holds only such entries has no DOS
// partition.
bool is_dos_partition(uint8_t type) { return type == 1 || type == 4 || type == 6; }
bool is_extended(uint8_t type) { return type == PART_TYPE_EXTENDED || type == PART_TYPE_EXTENDED_LBA; }

bool set_geometry(dosfs_dev *u, uint32_t heads, uint32_t spt, uint32_t cylinders) {
  // Heads and sectors per track must fit their 16-bit fields, since a cut value would give wrong
  // sector addresses. Too many cylinders are only capped, while the length in sectors is kept
  // separately.
  if (heads == 0 || spt == 0 || cylinders == 0 || heads > 0xFFFF || spt > 0xFFFF) {
    mon_log(MON_LOG_DISK, "dosfs: bad geometry %u/%u/%u\n", heads, spt, cylinders);
    return false;
  }
  u->d_nheads = uint16_t(heads);
  u->d_sec_per_trk = uint16_t(spt);
  u->d_ncylinders = uint16_t(cylinders > 0xFFFF ? 0xFFFF : cylinders);
  return true;
}

// Heads at 26, sectors per track at 24, total sectors at 19 (or 32 when 0).
bool boot_record_geometry(dosfs_dev *u, const uint8_t *sector) {
  uint32_t heads = word_at(sector + 26), spt = word_at(sector + 24);
  uint32_t total = word_at(sector + 19);
  if (total == 0) total = dword_at(sector + 32);
  if (heads == 0 || spt == 0 || total == 0) {
    mon_log(MON_LOG_DISK, "dosfs: boot record with %u heads, %u sectors per track, %u sectors\n", heads, spt, total);
    return false;
  }
  u->d_part_length = total;
  // With 2880 sectors, 2 heads and 18 sectors per track this gives 2880 / 36 = 80 cylinders. A
  // volume smaller than one cylinder still gets 1, because set_geometry refuses 0.
  return set_geometry(u, heads, spt, total / (heads * spt) ? total / (heads * spt) : 1);
}

bool header_geometry(dosfs_dev *u, const dev_info &h) {
  if (!set_geometry(u, h.di_nheads, h.di_spt, h.di_ncylinders)) return false;
  u->d_data_offset = h.di_offset;
  u->d_part_length = uint32_t(h.di_nheads) * h.di_spt * h.di_ncylinders;
  return true;
}

void unknown_geometry(dosfs_dev *u) {
  mon_log(MON_LOG_DISK, "dosfs: Unknown partition type.\n");
  u->d_nheads = UNKNOWN_HEADS;
  u->d_sec_per_trk = UNKNOWN_SPT;
  u->d_ncylinders = UNKNOWN_CYLINDERS;
  u->d_data_offset = 0;
  u->d_part_length = uint32_t(UNKNOWN_HEADS) * UNKNOWN_SPT * UNKNOWN_CYLINDERS;
}

// Entries are taken in table order, and those without sectors are skipped. The result points into
// the table, so it is good only until the table is read over.
const partentry *first_entry(const partTable &t, bool (*kind)(uint8_t)) {
  for (const partentry &e : t.part)
    if (kind(e.type) && e.num_sectors != 0) return &e;
  return nullptr;
}

}  // namespace

// Partition n is the first DOS entry of the n-th table of the chain. The first
// extended entry of the master boot record counts from the disk's start, every
// later link from the start of that first extended partition, and a logical
// drive from its own table.
int dosfs_ext(dosfs_dev *u, int fd, uint64_t base) {
  partTable t;
  if (!read_at(fd, base, &t, sizeof t)) return 1;
  uint64_t table = 0, first_ext = 0;
  uint64_t seen[MAX_PART_TABLES];
  int tables = 0;
  seen[tables++] = 0;
  // Partition 1 needs no step, as its entry is in the master boot record. Each further partition
  // follows one link.
  for (uint32_t hop = 1; hop < u->d_partition; ++hop) {
    const partentry *ext = first_entry(t, is_extended);
    if (!ext) {
      mon_log(MON_LOG_DISK, "dosfs_ext: no partition %u: the chain ends after %u\n", u->d_partition, hop);
      return 1;
    }
    uint64_t link = uint64_t(ext->start_sector) * DOSFS_SECTOR;
    if (hop == 1) first_ext = link;
    // If the first extended entry starts at sector 1000 and the next link says 500, the tables are
    // at bytes 512000 and 768000, not at 256000.
    table = hop == 1 ? link : first_ext + link;
    // A damaged chain could lead back to an earlier table and give the same partition under
    // several numbers, so each table's offset is compared with those already visited.
    for (int i = 0; i < tables; ++i) {
      if (seen[i] == table) {
        mon_log(MON_LOG_DISK, "dosfs_ext: the chain comes back to a table at %llu\n",
                static_cast<unsigned long long>(table));
        return 1;
      }
    }
    // The master boot record counts as one of the 64, so partition 64 can be reached and 65 is
    // refused. The test must come before the store into seen.
    if (tables == MAX_PART_TABLES) {
      mon_log(MON_LOG_DISK, "dosfs_ext: more than %d tables\n", MAX_PART_TABLES);
      return 1;
    }
    seen[tables++] = table;
    if (!read_at(fd, base + table, &t, sizeof t) || t.sig_word != PART_SIGNATURE) {
      mon_log(MON_LOG_DISK, "dosfs_ext: no table at %llu\n", static_cast<unsigned long long>(base + table));
      return 1;
    }
  }
  const partentry *dos = first_entry(t, is_dos_partition);
  if (!dos) {
    mon_log(MON_LOG_DISK, "dosfs_ext: no DOS partition %u\n", u->d_partition);
    return 1;
  }
  // Continuing that example, a logical drive at sector 63 of the table at 768000 begins at 768000
  // + 32256 = 800256, plus the base.
  uint64_t offset = base + table + uint64_t(dos->start_sector) * DOSFS_SECTOR;
  uint8_t boot[DOSFS_SECTOR];
  if (!read_at(fd, offset, boot, sizeof boot) || boot[0] != 0xEB || boot[2] != 0x90) {
    mon_log(MON_LOG_DISK, "dosfs_ext: partition %u has no boot record\n", u->d_partition);
    return 1;
  }
  if (!boot_record_geometry(u, boot)) return 1;
  u->d_data_offset = offset;
  // The partition entry's length replaces the total that boot_record_geometry took from the boot
  // record; the cylinder count still comes from that total.
  u->d_part_length = dos->num_sectors;
  mon_log(MON_LOG_DISK, "dosfs_ext: partition %u at %llu, %u sectors\n", u->d_partition,
          static_cast<unsigned long long>(offset), dos->num_sectors);
  return 0;
}

bool is_cdrom(dosfs_dev *u) {
  uint8_t d[80];
  // Byte 32768 is sector 16 of a disc with 2048-byte sectors, where the volume descriptors begin.
  if (!read_at(u->d_fd, CD_LABEL_OFFSET, d, sizeof d)) return false;
  return memcmp(d + 1, "CD001", 5) == 0 || memcmp(d + 9, "CDROM", 5) == 0;
}

int dosfs_resetdev(dosfs_dev *u) {
  if (u->d_fd < 0) return 1;
  // A CD-ROM has no geometry to find; only an unreadable label makes the reset fail.
  if (u->d_flags & DF_CDROM) return check_cdrom_disk_label(u) < 0;
  uint8_t sector[DOSFS_SECTOR] = {};
  ssize_t got = pread64(u->d_fd, sector, sizeof sector, 0);
  // A short read is only logged. The rest of the buffer is zero, so the tests below work on what
  // did arrive.
  if (got < ssize_t(sizeof sector)) mon_log(MON_LOG_DISK, "dosfs_resetdev: %s: read %d bytes\n", u->d_name, int(got));
  // Bare FAT volumes start at byte 0 and boot_record_geometry does not set the offset, so one left
  // from an earlier medium must go here.
  u->d_data_offset = 0;
  bool from_disk = true;
  bool ok;
  dev_info header;
  memcpy(&header, sector, sizeof header);
  // The order matters: a FAT boot record commonly ends with the same signature as a master boot
  // record, and its code would be read as partition entries if the signature were tested first.
  if (header.di_magic == DEV_INFO_MAGIC) {
    ok = header_geometry(u, header);
  } else if (is_fat_boot_record(sector)) {
    ok = boot_record_geometry(u, sector);
  } else if (word_at(sector + 510) == PART_SIGNATURE) {
    ok = dosfs_ext(u, u->d_fd, 0) == 0;
  } else if (u->d_flags & DF_PHYSFLOPPY) {
    from_disk = false;
    ok = dosfs_get_phys_params(u) == 0;
  } else if (is_cdrom(u)) {
    // From now on the unit is handled as a CD-ROM, and the next reset goes straight to the label.
    u->d_flags |= DF_CDROM;
    return check_cdrom_disk_label(u) < 0;
  } else {
    // The unit gets usable values but the call still reports failure, so the caller decides
    // whether a geometry is required.
    unknown_geometry(u);
    return 1;
  }
  if (!ok) return 1;
  mon_log(MON_LOG_DISK, "dosfs_resetdev: %s: %u/%u/%u offset %llu length %u\n", u->d_name, u->d_nheads,
          u->d_sec_per_trk, u->d_ncylinders, static_cast<unsigned long long>(u->d_data_offset), u->d_part_length);
  // The driver is told only of a geometry found on the medium; one that came from the driver
  // itself need not be handed back.
  if (from_disk && (u->d_flags & DF_PHYSFLOPPY)) dosfs_set_phys_parms(u);
  return 0;
}
