// Finding the volume in an image file and reading its FAT and root directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fat_volume.h"

namespace {

// Extended-partition tables followed at most (a chain can point back at itself).
constexpr int MAX_PART_TABLES = 64;
constexpr int MAX_VOLUME_NUMBER = 25;
// The most clusters a FAT12 volume can have; from 4085 on the entries are 16 bits wide.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;

// The names carry their own newline, because trace_entry prints them at the end of a line without
// adding one.
struct partTypeName {
  uint8_t type;
  const char *name;
};
constexpr partTypeName PART_TYPE_NAMES[] = {
    {0, " Unknown FS\n"},   {1, " DOS_12\n"},       {4, " DOS_16L\n"},
    {5, " Extended\n"},     {6, " DOS_16H\n"},      {7, " HPFS/NTFS\n"},
    {11, " DOS_32\n"},      {12, " DOS_LBA_32\n"},  {14, " DOS_LBA_16\n"},
    {15, " DOS_LBA_EXT\n"}, {82, " Linux-Swap\n"},  {83, " Linux\n"},
};

const char *part_type_name(uint8_t type) {
  for (const auto &t : PART_TYPE_NAMES)
    if (t.type == type) return t.name;
  return " Other type Partition\n";
}

// The types counted as numbered volumes. 11 and 12 are among them, so a FAT32 volume takes a
// number like the others, although fat_load refuses it once its boot record shows no sec_per_fat.
bool is_dos_volume(uint8_t type) {
  return type == 1 || type == 4 || type == 6 || type == 11 || type == 12 || type == 14;
}
bool is_extended(uint8_t type) { return type == 5 || type == 15; }

[[noreturn]] void fail(int status, const char *text) {
  fputs(text, stderr);
  fat_exit(status);
}

// Print the text of a failure that the caller ends the program for; false,
// or -1 for an offset.
bool failed(const char *text) {
  fputs(text, stderr);
  return false;
}
off_t no_offset(const char *text) {
  fputs(text, stderr);
  return -1;
}

// pread leaves the file position alone, and a short read counts as a failure, so on success the
// whole structure is filled.
bool read_file_at(int fd, off_t offset, void *buf, size_t length) {
  return pread(fd, buf, length, offset) == static_cast<ssize_t>(length);
}

// The text fields of the boot record have a fixed length and need not end in a zero byte, so the
// length has to be given.
std::string field_text(const char *field, size_t length) { return std::string(field, length); }

void trace_dev_info(const dev_info &d) {
  fat_trace("Virtual Disk dev_info structure:\n");
  fat_trace("unsigned short di_magic      Magic number      = %04xh\n", d.di_magic);
  fat_trace("unsigned short di_nheads     Heads             = %04xh %d.\n", d.di_nheads, d.di_nheads);
  fat_trace("unsigned short di_spt        Sectors per track = %04xh %d.\n", d.di_spt, d.di_spt);
  fat_trace("unsigned short di_ncylinders cylinders         = %04xh %d.\n", d.di_ncylinders,
            d.di_ncylinders);
  fat_trace("unsigned long  di_offset      offset = %xh %d.\n", d.di_offset, d.di_offset);
  fat_trace("\n");
}

void trace_boot_record(const boot_record &b) {
  fat_trace("Boot record:\n");
  fat_trace("bootcode        = %02x %02x %02x\n", b.bootcode[0], b.bootcode[1], b.bootcode[2]);
  fat_trace("systemid        = %s\n", field_text(b.systemid, sizeof b.systemid).c_str());
  fat_trace("sector_size     = %04xh %d.\n", b.sector_size, b.sector_size);
  fat_trace("sec_per_cluster = %02xh   %d.\n", b.sec_per_cluster, b.sec_per_cluster);
  fat_trace("rsrvd_sectors   = %04xh %d.\n", b.rsrvd_sectors, b.rsrvd_sectors);
  fat_trace("num_fats        = %02xh   %d.\n", b.num_fats, b.num_fats);
  fat_trace("rootdir_entries = %04xh %d.\n", b.rootdir_entries, b.rootdir_entries);
  fat_trace("total_sectors   = %04xh %d.\n", b.total_sectors, b.total_sectors);
  fat_trace("format_id       = %02xh   %d.\n", b.format_id, b.format_id);
  fat_trace("sec_per_fat     = %04xh %d.\n", b.sec_per_fat, b.sec_per_fat);
  fat_trace("sec_per_track   = %04xh %d.\n", b.sec_per_track, b.sec_per_track);
  fat_trace("num_heads       = %04xh %d.\n", b.num_heads, b.num_heads);
  fat_trace("hidden_sectors  = %08xh %d.\n", b.hidden_sectors, b.hidden_sectors);
  // The bytes after the common part have two layouts. A sec_per_fat of 0 selects the FAT32 one;
  // otherwise a boot_sig of 0x29 tells that the extended fields are present.
  if (b.sec_per_fat == 0) {
    fat_trace("FAT32 Extended boot record:\n");
    fat_trace(" huge_sectors = %08xh %d.\n", b.huge_sectors, b.huge_sectors);
    fat_trace(" fat32_length = %08xh %d.\n", b.fat32.fat32_length, b.fat32.fat32_length);
    fat_trace(" flags = %02xh,%02xh.\n", b.fat32.flags[0], b.fat32.flags[1]);
    fat_trace(" ver = %d,%d\n", b.fat32.ver[0], b.fat32.ver[1]);
    fat_trace(" root_cluster = %08xh %d.\n", b.fat32.root_cluster, b.fat32.root_cluster);
    fat_trace(" info_sector = %08xh %d.\n", b.fat32.info_sector, b.fat32.info_sector);
    fat_trace(" backup_boot = %08xh %d.\n", b.fat32.backup_boot, b.fat32.backup_boot);
  } else if (b.ext.boot_sig == 0x29) {
    fat_trace("Extended boot record:\n");
    fat_trace(" huge_sectors = %08xh %d.\n", b.huge_sectors, b.huge_sectors);
    fat_trace(" bootable_hd  = %02xh       %d.\n", b.ext.bootable_hd, b.ext.bootable_hd);
    fat_trace(" reserved     = %02xh       %d.\n", b.ext.reserved, b.ext.reserved);
    fat_trace(" boot_sig     = %02xh       %d.\n", b.ext.boot_sig, b.ext.boot_sig);
    fat_trace(" volume_id    = %08xh %d.\n", b.ext.volume_id, b.ext.volume_id);
    fat_trace(" volume_label = %s\n",
              field_text(b.ext.volume_label, sizeof b.ext.volume_label).c_str());
    fat_trace(" filesys_type = %s\n",
              field_text(b.ext.filesys_type, sizeof b.ext.filesys_type).c_str());
  } else if (b.sector_size != 0) {
    fat_trace("No extended boot record\n");
  }
}

void trace_entry(const partentry &e) {
  fat_trace("Partition entry\n");
  fat_trace("FS type    =%x (%d) %s", e.type, e.type, part_type_name(e.type));
  fat_trace("Boot Ind   =%x\n", e.boot_ind);
  fat_trace("Begin Head, Sect, Cyln %x %x %x=\n", e.begin_head, e.begin_sector, e.begin_cyl);
  fat_trace("End   Head, Sect, Cyln %x %x %x=\n", e.end_head, e.end_sector, e.end_cyl);
  fat_trace("Strt Sec   =%x\n", e.start_sector);
  fat_trace("Num Sect   =%x\n", e.num_sectors);
}

void trace_table(const partTable &t) {
  // The dump of the whole table starts at trace level 2; find_partition passes the entries to
  // trace_entry one by one in any case.
  if (fat_opts.trace < 2) return;
  fat_trace("unsigned char boot[%d] Boot code area\n", 446);
  fat_trace("struct partentry part[%d] Partition table entries\n", 4);
  fat_trace("unsigned short sig_word Signature for BIOS");
  fat_trace(" (must be 0xaa55) = 0x%x\n", t.sig_word);
  fat_trace("Partition tables:\n");
  for (int i = 0; i < 4; ++i) {
    fat_trace("Partition %d\n", i);
    trace_entry(t.part[i]);
  }
}

// Walks the partition tables for DOS volume `num`; the byte offset of its
// volume from the base, or -1. With -d prints the volume numbers and exits.
off_t find_partition(int fd, off_t base, int num) {
  // Numbers the DOS volumes from 1 in the order met: first those of the main table, then those of
  // each extended table along the chain. A main table with types 6 and 5, whose extended table
  // holds another 6, has volumes 1 and 2. A num of 0, which split_operand gives for an operand
  // without a number, matches none and ends in the error at the bottom.
  partTable t;
  off_t table_off = 0;    // this table, from the base
  off_t first_ext = -1;   // the first extended partition, from the base
  int count = 0;
  fat_trace("See if is extended DOS partition\n");
  // The bound ends the walk when a damaged chain of tables leads back to one already read.
  for (int tables = 0; tables < MAX_PART_TABLES; ++tables) {
    if (!read_file_at(fd, base + table_off, &t, sizeof t))
      return no_offset(tables == 0 ? "read of drive table failed\n" : "read of extended boot rec failed\n");
    if (t.sig_word != PART_SIGNATURE) {
      // When listing, a table without signature merely ends the list, and the numbers printed so
      // far stand; when searching, it is an error.
      if (fat_opts.disk_type) break;
      fat_trace("sig_word=%x\n", t.sig_word);
      return no_offset("Unrecognizeable disk type\n");
    }
    fat_trace("SIG_WORD %x found ------------\n", t.sig_word);
    fat_trace("Seems to be parition tab\n");
    trace_table(t);
    const partentry *ext = nullptr;
    for (int i = 0; i < 4; ++i) {
      const partentry &e = t.part[i];
      fat_trace("-------ii=%d\n", i);
      trace_entry(e);
      if (is_dos_volume(e.type)) {
        ++count;
        fat_trace("Found drive #%d\n", count);
        if (fat_opts.disk_type) {
          printf("%d ", count);
        } else if (count == num) {
          fat_trace("byte offset=%llx\n",
                    static_cast<unsigned long long>(table_off + off_t(e.start_sector) * 512));
          fat_trace("Done\n");
          // start_sector counts from the table that holds the entry. With a table at sector 2048
          // and a start of 63, the volume lies at 2111 * 512 = 1080832. The cast comes before the
          // multiplication so that offsets from 4 GB up do not wrap in 32 bits.
          return table_off + static_cast<off_t>(e.start_sector) * 512;
        }
      } else if (is_extended(e.type)) {
        fat_trace("Found extended part\n");
        // Points into t, which the next round overwrites, so the link is worked out before then.
        // If a table has several extended entries, the last one is followed.
        ext = &e;
      } else {
        fat_trace("Not valid entry\n");
      }
    }
    if (!ext) {
      fat_trace("no more extended\n");
      break;
    }
    // The first extended entry is absolute; every link after it counts from
    // the start of the first extended partition.
    off_t link = static_cast<off_t>(ext->start_sector) * 512;
    // With the first extended partition at sector 2048, a link of 1000 leads to sector 3048, and a
    // link of 5000 found there leads to 7048, not 8048.
    if (first_ext < 0) {
      first_ext = link;
      table_off = link;
    } else {
      table_off = first_ext + link;
    }
    fat_trace("Go to next extended part");
    fat_trace("++++++++++++++++++++++++++++\n");
  }
  fat_trace("No more partitions\n");
  // Listing ends the program here with status 0, so the caller sees a return only from a search or
  // an error.
  if (fat_opts.disk_type) {
    fflush(stdout);
    exit(0);
  }
  return no_offset("Invalid extended partition number\n");
}

// Splits "image[,num]"; exits on a bad number or an empty name.
std::string split_operand(const char *operand, int *num) {
  std::string image(operand);
  *num = 0;
  // The first comma splits the operand: "disk.img,2" gives "disk.img" and 2. An image whose own
  // name contains a comma therefore cannot be given.
  size_t comma = image.find(',');
  if (comma != std::string::npos) {
    std::string digits = image.substr(comma + 1);
    image.erase(comma);
    char *end = nullptr;
    long n = strtol(digits.c_str(), &end, 10);
    // "a," has no digits and "a,1,2" leaves ",2" unread; both are refused as syntax. A number too
    // large for long comes back as LONG_MAX and fails the range test that follows.
    if (digits.empty() || *end != '\0') fail(1, "Invalid filename syntax\n");
    if (n < 1 || n > MAX_VOLUME_NUMBER) fail(1, "Invalid extended driver number\n");
    *num = static_cast<int>(n);
  }
  if (image.empty()) fail(1, "Invalid file name\n");
  return image;
}

void show_fat(const fatVolume &vol) {
  printf("FAT table");
  // Entries 0 and 1 belong to no cluster but are shown too, so the last index is cluster_count +
  // 1, the highest cluster number.
  for (uint32_t n = 0; n <= vol.cluster_count + 1; ++n) {
    if (n % 16 == 0) printf("\n%04x ", n);
    printf(vol.fat16 ? " %04x" : " %03x", fat_get(vol, n));
  }
  printf("\n");
}

// Reads the FAT and the root directory of a volume whose geometry is set.
bool read_tables(fatVolume &vol) {
  // Needs fd, start and the sizes from fat_geometry. Only the first FAT copy is read. The table is
  // filled with zeros first, so whatever a short read does not reach holds 0.
  vol.fat.assign(vol.fat_size, 0);
  fat_trace("fseek %d,0 (info.seekbase + info.i_fb)\n", static_cast<int>(vol.start + vol.fat_base));
  fat_trace("fread %d,1 (info.i_fs)\n", vol.fat_size);
  ssize_t got = pread(vol.fd, vol.fat.data(), vol.fat_size, vol.start + vol.fat_base);
  if (got != static_cast<ssize_t>(vol.fat_size)) {
    fat_trace("Read of entire FAT failed\n");
    fat_trace("Retry read using byte size\n");
    // No second read takes place, whatever the trace says: more than 2 bytes are accepted as they
    // came, while an error (-1) or fewer end here.
    if (got <= 2) return failed("Read of FAT failed\n");
    fat_trace("Retry read worked\n");
  }
  if (fat_opts.show_fat) show_fat(vol);

  vol.root.assign(vol.root_size / sizeof(dirEntry), dirEntry{});
  got = pread(vol.fd, vol.root.data(), vol.root_size, vol.start + vol.root_base);
  // A short read is accepted, and the entries beyond it stay zero from the assign above.
  // fat_geometry compares the FAT with the image size, not the root directory, so an image may end
  // inside it.
  if (got <= 0) return failed("read of rootdir failed\n");
  return true;
}

}  // namespace

// Tells a boot record from other data by plausibility. It has to pass before fat_geometry is
// called, which divides by the cluster size and relies on sector_size and sec_per_cluster not
// being 0.
bool fat_boot_record_valid(const boot_record &b) {
  struct check {
    bool failed;
    const char *text;
  };
  // The outcomes are collected before anything is printed, so that the trace names all the bad
  // fields and not just the first. num_fats and rootdir_entries are tested only when sec_per_fat
  // is set: a FAT32 record has no fixed root directory and should get this far, so that fat_load
  // can refuse it by name.
  const check checks[] = {
      {b.bootcode[0] == 0, "  bootcode is 0\n"},
      {b.sector_size == 0, "  sector_size is 0\n"},
      {b.sec_per_cluster == 0, "  sec_per_cluster is 0\n"},
      {b.sec_per_fat != 0 && b.num_fats == 0, "  num_fats is 0\n"},
      {b.sec_per_fat != 0 && b.rootdir_entries == 0, "  rootdir_entries is 0\n"},
      {b.sec_per_track == 0, "  sec_per_track is 0\n"},
      {b.num_heads == 0, "  num_heads is 0\n"},
  };
  bool ok = true;
  for (const auto &c : checks) ok = ok && !c.failed;
  bool too_many_fats = b.sec_per_fat != 0 && b.num_fats > 4;
  // Media bytes have the form 0xF?: 0xF8 and 0xF0 pass, 0x00 does not.
  bool bad_media = (b.format_id & 0xF0) != 0xF0;
  ok = ok && !too_many_fats && !bad_media;
  if (!ok) {
    fat_trace("Crazy values in the boot record:\n");
    for (const auto &c : checks)
      if (c.failed) fat_trace("%s", c.text);
    if (too_many_fats) fat_trace("  num_fats > 4 (%d)\n", b.num_fats);
    if (bad_media) fat_trace("  format_id & 0xf0 != 0xf0 (0x%x)\n", b.format_id);
  } else if (b.total_sectors != 0) {
    // The system area must fit in the volume: 1 reserved sector and 2 FATs of 9 make 19, well
    // below the 2880 sectors of a floppy. A total_sectors of 0 skips this test, because the count
    // is then in huge_sectors.
    uint16_t system = static_cast<uint16_t>(b.rsrvd_sectors + b.num_fats * b.sec_per_fat);
    if (b.total_sectors < 100 || b.total_sectors < system) {
      fat_trace("total_sectors %d seems bad\n", b.total_sectors);
      if (b.total_sectors < 100)
        fat_trace("  (less than 100)\n");
      else
        fat_trace("  (less than calculated %d)\n", system);
      fat_trace("The calculation: rsrvd_sectors+(num_fats * sec_per_fat)\n");
      fat_trace("The calculation: %d + (%d * %d)\n", b.rsrvd_sectors, b.num_fats, b.sec_per_fat);
      ok = false;
    }
  }
  if (!ok) fat_trace("This is not a valid boot record!\n");
  return ok;
}

// Lays out the volume as reserved sectors, FAT copies, root directory and data, with offsets
// counted from vol.start, which must be set before. With 512-byte sectors, 1 reserved, 2 FATs of
// 9, 224 root entries, 2880 in total and 1 per cluster: fat_base 512, root_base 9728, data_base
// 16896, and (1474560 - 16896) / 512 = 2847 clusters, hence FAT12.
bool fat_geometry(const boot_record &b, off_t file_size, fatVolume &vol) {
  uint64_t ss = b.sector_size;
  uint64_t disk = (b.total_sectors ? b.total_sectors : b.huge_sectors) * ss;
  uint64_t fat_base = b.rsrvd_sectors * ss;
  uint64_t fat_size = ss * b.sec_per_fat;
  uint64_t root_base = fat_base + fat_size * b.num_fats;
  uint64_t root_size = b.rootdir_entries * 32ull;
  uint64_t data_base = root_base + root_size;
  uint64_t cluster = ss * b.sec_per_cluster;
  uint64_t in_file = file_size > vol.start ? static_cast<uint64_t>(file_size - vol.start) : 0;
  // The sizes come from the image, so the first FAT must lie within the file before read_tables
  // allocates memory for it.
  if (fat_base + fat_size > in_file) {
    fprintf(stderr, "FAT size %llxh larger than the image\n",
            static_cast<unsigned long long>(fat_size));
    return false;
  }
  // The fields of vol have 32 bits, while the sums above were made in 64 so that an excess shows
  // here.
  if (disk > UINT32_MAX || data_base > UINT32_MAX) {
    fprintf(stderr, "Volume size %llxh not supported\n", static_cast<unsigned long long>(disk));
    return false;
  }
  vol.disk_size = static_cast<uint32_t>(disk);
  vol.fat_base = static_cast<uint32_t>(fat_base);
  vol.fat_size = static_cast<uint32_t>(fat_size);
  vol.num_fats = b.num_fats;
  vol.root_base = static_cast<uint32_t>(root_base);
  vol.root_size = static_cast<uint32_t>(root_size);
  vol.data_base = static_cast<uint32_t>(data_base);
  vol.cluster_size = static_cast<uint32_t>(cluster);
  // A volume no larger than its system area gets no clusters; the unsigned subtraction would
  // otherwise wrap to a huge count.
  vol.cluster_count = disk > data_base ? static_cast<uint32_t>((disk - data_base) / cluster) : 0;
  // The type follows from the cluster count, whatever the type text says.
  vol.fat16 = vol.cluster_count > FAT12_MAX_CLUSTERS;
  // Clusters beyond the entries that the FAT holds cannot be used.
  uint32_t entries = vol.fat16 ? vol.fat_size / 2 : vol.fat_size * 2 / 3;
  // Keeps entries - 2 in the next line from wrapping. In the floppy example 4608 bytes hold 4608 *
  // 2 / 3 = 3072 entries of 12 bits, so the 2847 clusters stand.
  if (entries < 2) entries = 2;
  if (vol.cluster_count > entries - 2) vol.cluster_count = entries - 2;
  // Numbers start at 2, so 2847 clusters end at 2848.
  vol.last_cluster = vol.cluster_count + 1;
  fat_trace("Total size (bytes) on disk = %xh %d.\n", vol.disk_size, vol.disk_size);
  fat_trace("FAT base %xh size %xh number %xh FAT%s\n", vol.fat_base, vol.fat_size, vol.num_fats,
            vol.fat16 ? "16" : "12");
  fat_trace("Root dir base %xh size %xh max ent %xh\n", vol.root_base, vol.root_size,
            b.rootdir_entries);
  fat_trace("Cluster base %xh size %xh count %xh last %xh\n", vol.data_base, vol.cluster_size,
            vol.cluster_count, vol.last_cluster);
  return true;
}

void fat_open(const char *operand, fatVolume &vol) {
  int num = 0;
  std::string image = split_operand(operand, &num);
  fat_trace("Reading %s\n", image.c_str());
  // An image that cannot be opened for writing is tried again for reading. The option is then set
  // for the rest of the run, which makes the commands that change the volume refuse.
  vol.fd = fat_opts.readonly ? -1 : open(image.c_str(), O_RDWR);
  if (vol.fd < 0) {
    vol.fd = open(image.c_str(), O_RDONLY);
    fat_opts.readonly = true;
  }
  if (vol.fd < 0) {
    fprintf(stderr, "Failed to open %s\n", image.c_str());
    fat_exit(2);
  }
  if (!fat_load(vol, num)) fat_exit(1);
}

// Expects vol.fd to be open. Tries a boot record at the base first and looks for partition tables
// only when that fails, so the volume number has no effect on an image without partitions.
bool fat_load(fatVolume &vol, int num) {
  struct stat st;
  // A failed fstat gives size 0, with which fat_geometry rejects the volume.
  off_t file_size = fstat(vol.fd, &st) == 0 ? st.st_size : 0;

  dev_info header;
  if (!read_file_at(vol.fd, 0, &header, sizeof header)) return failed("read of first sector failed\n");
  off_t base = 0;
  // With this magic number the image begins with a dev_info header and the disk itself starts at
  // di_offset. Without it, the same bytes already belong to the disk and the base stays 0.
  if (header.di_magic == DEV_INFO_MAGIC) {
    trace_dev_info(header);
    base = header.di_offset;
  }

  boot_record br;
  if (!read_file_at(vol.fd, base, &br, sizeof br)) return failed("read of boot record failed\n");
  fat_trace("See if a normal disk by checking 'boot record'\n");
  trace_boot_record(br);
  if (fat_boot_record_valid(br)) {
    fat_trace("Primary 0\n");
    if (fat_opts.disk_type) {
      printf("0\n");
      fflush(stdout);
      exit(0);
    }
    vol.start = base;
  } else {
    fat_trace("Not a valid boot record! -------------\n");
    off_t found = find_partition(vol.fd, base, num);
    if (found < 0) return false;
    // find_partition counts from the base, so a header in front of the disk is added back here. It
    // locates the volume without looking at its boot record, which is why br is read and checked
    // anew.
    vol.start = base + found;
    if (!read_file_at(vol.fd, vol.start, &br, sizeof br)) return failed("read of boot record failed\n");
    trace_boot_record(br);
    if (!fat_boot_record_valid(br)) return failed("Invalid boot record\n");
  }

  if (br.sec_per_fat == 0) return failed("FAT32 not supported yet\n");
  // The order matters: read_tables uses the offsets and sizes that fat_geometry stores, and is
  // skipped when that fails.
  return fat_geometry(br, file_size, vol) && read_tables(vol);
}
