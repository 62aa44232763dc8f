// FAT access, cluster reads, write-back, names and times of a volume.
#include "fat_volume.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Reaches a FAT12 or FAT16 volume through vol.fd, with each file offset counted from vol.start.
// Allocation entries are read and changed in vol.fat in memory, and directory entries in vol.root;
// the image sees a change once fat_write_fat or fat_write_dir has run. Chain walks start at a
// file's first cluster and follow fat_get until the end mark, checking each link and stopping
// after cluster_count steps. A chain error is reported and the walk ends, while a failed read of
// file data or a failed write-back ends the program through fat_exit.
fatOptions fat_opts;

namespace {

constexpr uint32_t FAT12_END = 0xFFF;
constexpr uint32_t FAT16_END = 0xFFFF;

void vprint_err(const char *format, va_list args) {
  vfprintf(stderr, format, args);
  fflush(stderr);
}

}  // namespace

void fat_exit(int status) {
  // Buffered listing output goes out first, so it comes before the exit message when both streams
  // share a terminal.
  fflush(stdout);
  fprintf(stderr, "Exiting...\n");
  exit(status);
}

void fat_trace(const char *format, ...) {
  if (!fat_opts.trace) return;
  va_list args;
  va_start(args, format);
  vprint_err(format, args);
  va_end(args);
}

void fat_chain_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprint_err(format, args);
  va_end(args);
}

bool fat_read_at(const fatVolume &vol, uint32_t offset, void *buf, size_t length) {
  // A short transfer counts as a failure too, so true means that the whole length was moved.
  return pread(vol.fd, buf, length, vol.start + offset) == static_cast<ssize_t>(length);
}

bool fat_write_at(const fatVolume &vol, uint32_t offset, const void *buf, size_t length) {
  return pwrite(vol.fd, buf, length, vol.start + offset) == static_cast<ssize_t>(length);
}

uint32_t fat_end_mark(const fatVolume &vol) { return vol.fat16 ? FAT16_END : FAT12_END; }

uint32_t fat_get(const fatVolume &vol, uint32_t n) {
  // FAT12 packs two entries into three bytes, so entry n starts at byte n + n/2. Entry 2 is the
  // low 12 bits of the word at byte 3, and entry 3 the high 12 bits of the word at byte 4.
  size_t at = vol.fat16 ? 2 * static_cast<size_t>(n) : n + n / 2;
  // An entry outside the table reads as 0, which is no valid cluster, so a chain walk stops there
  // with an error.
  if (at + 1 >= vol.fat.size()) return 0;
  uint32_t word = vol.fat[at] | vol.fat[at + 1] << 8;
  if (vol.fat16) return word;
  return (n & 1) ? word >> 4 : word & 0xFFF;
}

void fat_set(fatVolume &vol, uint32_t n, uint32_t value) {
  size_t at = vol.fat16 ? 2 * static_cast<size_t>(n) : n + n / 2;
  if (at + 1 >= vol.fat.size()) return;
  uint32_t word = vol.fat[at] | vol.fat[at + 1] << 8;
  // The FAT12 branches keep the nibble that belongs to the neighbour. With entry 2 at 0xABC, the
  // word at byte 4 is 0x000A, and setting entry 3 to 0x123 makes it 0x123A.
  if (vol.fat16)
    word = value & 0xFFFF;
  else if (n & 1)
    word = (word & 0x000F) | (value & 0xFFF) << 4;
  else
    word = (word & 0xF000) | (value & 0xFFF);
  vol.fat[at] = static_cast<uint8_t>(word);
  vol.fat[at + 1] = static_cast<uint8_t>(word >> 8);
}

bool fat_valid_cluster(const fatVolume &vol, uint32_t c) {
  // Data clusters are numbered from 2, so 0 and 1 are refused.
  return c >= 2 && c <= vol.last_cluster;
}

uint32_t fat_cluster_count(const fatVolume &vol, uint32_t first) {
  fat_trace("getclustercount first=%xh ", first);
  uint32_t count = 0;
  uint32_t end = fat_end_mark(vol);
  // A chain longer than the volume has clusters runs in a loop.
  for (uint32_t c = first; c != end; c = fat_get(vol, c)) {
    // The count is tested before it grows, so a chain that uses every cluster of the volume still
    // passes. A first cluster of 0 ends here as well.
    if (!fat_valid_cluster(vol, c) || count >= vol.cluster_count) {
      fat_chain_error("\ncluster chain error (in getclustercount)\n");
      return 0;
    }
    ++count;
  }
  fat_trace("cnt=%xh\n", count);
  return count;
}

uint32_t fat_read_file(const fatVolume &vol, uint32_t first, uint32_t size, uint8_t *buf) {
  // Clearing the whole buffer leaves zeros behind the data when the chain turns out shorter than
  // size; the caller sees this from the smaller return value.
  memset(buf, 0, size);
  if (first == 0 || size == 0) return 0;
  // Rounds up: 1025 bytes in 512-byte clusters want 3 clusters, with 1 byte in the last. Both
  // values serve the trace only.
  uint32_t want_clusters = (size + vol.cluster_size - 1) / vol.cluster_size;
  uint32_t last_bytes = size - (want_clusters - 1) * vol.cluster_size;
  fat_trace("file_read size=%xh cc=%xh lcb=%xh\n", size, want_clusters, last_bytes);
  uint32_t got = 0, clusters = 0;
  uint32_t end = fat_end_mark(vol);
  for (uint32_t c = first; got < size && c != end; c = fat_get(vol, c)) {
    if (!fat_valid_cluster(vol, c) || clusters >= vol.cluster_count) {
      fat_chain_error("\ncluster (%xh) chain error\n", c);
      break;
    }
    uint32_t offset = vol.data_base + (c - 2) * vol.cluster_size;
    // The last read is cut to what remains, so nothing is stored past buf + size.
    uint32_t n = size - got < vol.cluster_size ? size - got : vol.cluster_size;
    fat_trace("byte offset to cluster %xh is %xh\n", c, offset);
    if (!fat_read_at(vol, offset, buf + got, n)) {
      fprintf(stderr, "read of cluster %xh failed\n", c);
      fat_exit(1);
    }
    fat_trace("read %xh\n", n);
    got += n;
    ++clusters;
  }
  fat_trace("fileread done. Wanted c=%xh b=%xh. Got c=%xh b=%xh\n", want_clusters, size,
            clusters, got);
  return got;
}

void fat_write_dir(fatVolume &vol) {
  if (!fat_write_at(vol, vol.root_base, vol.root.data(), vol.root_size) || fsync(vol.fd) != 0) {
    fprintf(stderr, "write of directory failed\n");
    fat_exit(1);
  }
  fat_trace("directory commited\n");
}

void fat_write_fat(fatVolume &vol) {
  // The copies lie one after another, fat_size apart, and each gets the same table from memory,
  // which keeps them identical.
  for (uint32_t i = 0; i < vol.num_fats; ++i) {
    if (!fat_write_at(vol, vol.fat_base + i * vol.fat_size, vol.fat.data(), vol.fat_size)) {
      fprintf(stderr, "write of FAT failed\n");
      fat_exit(1);
    }
  }
  if (fsync(vol.fd) != 0) {
    fprintf(stderr, "write of FAT failed\n");
    fat_exit(1);
  }
  fat_trace("FAT commited\n");
}

time_t fat_dos_to_unix(uint16_t date, uint16_t time) {
  struct tm t {};
  // DOS years count from 1980 and tm_year from 1900; DOS months start at 1 and tm_mon at 0. Date
  // 0x266F holds 19, 3 and 15: 15 March 1999.
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 0xF) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  // Seconds are stored in steps of two, so a field of 29 means 58.
  t.tm_sec = (time & 0x1F) * 2;
  // A negative value lets mktime decide from the time zone whether daylight saving applies.
  t.tm_isdst = -1;
  time_t result = mktime(&t);
  fat_trace("dos_time_to_unixtime: %d %d (%d/%02d/%02d %02d:%02d:%02d) %08x tz=%ld\n", date, time,
            1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
            (time & 0x1F) * 2, static_cast<unsigned>(result), static_cast<long>(timezone));
  return result;
}

std::string fat_shown_name(const dirEntry &e) {
  auto lower = [](uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  std::string name;
  // A first byte of DIR_E5_NAME stands for a real 0xE5, which in the directory itself would mark
  // the entry as erased.
  for (int i = 0; i < 8; ++i)
    name += lower(i == 0 && e.name[0] == DIR_E5_NAME ? DIR_ERASED : e.name[i]);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string ext;
  for (uint8_t c : e.ext) ext += lower(c);
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? name : name + "." + ext;
}

void fat_make_name(const char *typed, uint8_t name[11]) {
  memset(name, ' ', 11);
  auto upper = [](char c) {
    return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  };
  const char *p = typed;
  int n = 0;
  while (*p && *p != '.' && n < 8) name[n++] = upper(*p++);
  // The rest of a long stem is skipped up to the dot, so "longername.text" still gets its
  // extension and becomes LONGERNA plus TEX.
  if (n == 8)
    while (*p && *p != '.') ++p;
  if (*p == '.') {
    ++p;
    for (int i = 0; *p && i < 3; ++i) name[8 + i] = upper(*p++);
  }
}

std::vector<dirEntry *> fat_dir_entries(dirEntry *first, size_t count) {
  std::vector<dirEntry *> out;
  for (size_t i = 0; i < count; ++i) {
    dirEntry &e = first[i];
    if (e.name[0] == DIR_END) break;
    if (e.name[0] == DIR_ERASED) {
      if (fat_opts.show_erased) {
        // The erase mark has replaced the first character of the name, so a question mark is
        // printed for it.
        printf("Erased file ?");
        for (int k = 1; k < 8; ++k) putchar(e.name[k]);
        putchar('.');
        for (uint8_t c : e.ext) putchar(c);
        printf("attr=%x size=%x fc=%x\n", e.attr, e.size, e.start);
      }
      continue;
    }
    // The pointers lead into the caller's array: changes through them reach the directory, and
    // they are void once that storage moves.
    out.push_back(&e);
  }
  return out;
}

std::vector<dirEntry *> fat_root_entries(fatVolume &vol) {
  return fat_dir_entries(vol.root.data(), vol.root.size());
}
