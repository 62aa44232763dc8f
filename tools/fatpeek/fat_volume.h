// A FAT12 or FAT16 volume inside a host file: how it is found (a virtual disk
// header, partition tables, or a bare volume), its geometry, its first FAT and
// its root directory, both held in memory and written back after each change.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vdisk_format.h"

#pragma pack(push, 1)
// The first 64 bytes of a volume.
struct boot_record {
  uint8_t bootcode[3];
  char systemid[8];
  uint16_t sector_size;
  uint8_t sec_per_cluster;
  uint16_t rsrvd_sectors;
  uint8_t num_fats;
  uint16_t rootdir_entries;
  uint16_t total_sectors;
  uint8_t format_id;
  uint16_t sec_per_fat;
  uint16_t sec_per_track;
  uint16_t num_heads;
  uint32_t hidden_sectors;
  uint32_t huge_sectors;
  union {
    struct {
      uint8_t bootable_hd;
      uint8_t reserved;
      uint8_t boot_sig;
      uint32_t volume_id;
      char volume_label[11];
      char filesys_type[8];
      uint8_t pad[2];
    } ext;
    struct {
      uint32_t fat32_length;
      uint8_t flags[2];
      uint8_t ver[2];
      uint32_t root_cluster;
      uint16_t info_sector;
      uint16_t backup_boot;
      uint8_t pad[12];
    } fat32;
  };
};
static_assert(sizeof(boot_record) == 64, "boot record is 64 bytes");

struct dirEntry {
  uint8_t name[8];
  uint8_t ext[3];
  uint8_t attr;
  uint8_t reserved[10];
  uint16_t time;
  uint16_t date;
  uint16_t start;
  uint32_t size;
};
static_assert(sizeof(dirEntry) == 32, "directory entry is 32 bytes");
#pragma pack(pop)

enum : uint8_t {
  ATTR_READONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_VOLUME = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};
constexpr uint8_t DIR_END = 0x00;
constexpr uint8_t DIR_ERASED = 0xE5;
constexpr uint8_t DIR_E5_NAME = 0x05;

struct fatOptions {
  bool echo = false;
  bool readonly = false;
  bool silent = false;
  bool disk_type = false;
  bool show_fat = false;
  bool show_erased = false;
  bool clusters = false;
  int trace = 0;  // 2: also the partition tables
};

struct fatVolume {
  int fd = -1;
  off_t start = 0;  // byte offset of the volume in the file
  uint32_t disk_size = 0;
  uint32_t fat_base = 0;
  uint32_t fat_size = 0;
  uint32_t num_fats = 0;
  bool fat16 = false;
  uint32_t root_base = 0;
  uint32_t root_size = 0;
  uint32_t data_base = 0;
  uint32_t cluster_size = 0;
  uint32_t cluster_count = 0;
  uint32_t last_cluster = 0;
  std::vector<uint8_t> fat;
  std::vector<dirEntry> root;
};

extern fatOptions fat_opts;

// Prints "Exiting...\n" and ends the program with the status.
[[noreturn]] void fat_exit(int status);
// Trace output on standard error while -t is on.
void fat_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A chain error, on standard error (where the trace goes too).
void fat_chain_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Opens "image[,num]" as the options say; prints and exits on every failure.
// With -d prints the disk type and exits.
void fat_open(const char *operand, fatVolume &vol);
// The layer below fat_open, which prints what failed and leaves the exit to it:
// finds volume `num` (0: the first) in the image open in vol.fd and reads its
// geometry, FAT and root directory; false when it cannot.
bool fat_load(fatVolume &vol, int num);
// 1 when the first 64 bytes of a volume are a plausible boot record.
bool fat_boot_record_valid(const boot_record &br);
// Geometry from a boot record; false (with the message printed) when the file
// cannot hold it.
bool fat_geometry(const boot_record &br, off_t file_size, fatVolume &vol);

uint32_t fat_get(const fatVolume &vol, uint32_t n);
void fat_set(fatVolume &vol, uint32_t n, uint32_t value);
uint32_t fat_end_mark(const fatVolume &vol);
bool fat_valid_cluster(const fatVolume &vol, uint32_t c);
// Clusters of a chain; 0 after a chain error (a loop included).
uint32_t fat_cluster_count(const fatVolume &vol, uint32_t first);
// Reads up to size bytes of the chain from first into buf; the bytes read.
uint32_t fat_read_file(const fatVolume &vol, uint32_t first, uint32_t size, uint8_t *buf);
void fat_write_dir(fatVolume &vol);
void fat_write_fat(fatVolume &vol);
bool fat_read_at(const fatVolume &vol, uint32_t offset, void *buf, size_t length);
bool fat_write_at(const fatVolume &vol, uint32_t offset, const void *buf, size_t length);

// Host time of a DOS date and time taken as local time.
time_t fat_dos_to_unix(uint16_t date, uint16_t time);
// Lower-case "name.ext" of an entry.
std::string fat_shown_name(const dirEntry &e);
// The 8.3 name field of a typed name.
void fat_make_name(const char *typed, uint8_t name[11]);
// Root entries in use, up to the end mark; erased ones are shown with -x.
std::vector<dirEntry *> fat_root_entries(fatVolume &vol);
// Entries of a directory held in memory, as fat_root_entries.
std::vector<dirEntry *> fat_dir_entries(dirEntry *first, size_t count);
