// dir, copyto, copyfrom, rename, delete, clean, saveboot and tree.
#include "fat_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "request/dos_datetime.h"

namespace {

// A buffer of n bytes from malloc; a failure ends the program.
struct heapBuffer {
  uint8_t *data;
  // malloc(0) may return null without being out of memory, so a request for 0 bytes asks for 1 and
  // a null result can be taken as a failure.
  explicit heapBuffer(size_t n) : data(static_cast<uint8_t *>(malloc(n ? n : 1))) {
    if (!data) {
      fprintf(stderr, "Malloc %u failed\n", static_cast<unsigned>(n));
      fat_exit(1);
    }
  }
  ~heapBuffer() { free(data); }
  // Two copies would free the same block in their destructors, so copying is ruled out.
  heapBuffer(const heapBuffer &) = delete;
  heapBuffer &operator=(const heapBuffer &) = delete;
};

// Directory levels that tree descends at most, and the largest directory it
// reads (the most entries a DOS directory can have).
constexpr int MAX_TREE_DEPTH = 32;
constexpr uint64_t MAX_DIR_BYTES = 65536 * sizeof(dirEntry);

struct attrWord {
  uint8_t bit;
  const char *word;
};
constexpr attrWord ATTR_WORDS[] = {
    {ATTR_READONLY, " READONLY"}, {ATTR_HIDDEN, " HIDDEN"},       {ATTR_SYSTEM, " SYSTEM"},
    {ATTR_VOLUME, " VOLUME"},     {ATTR_DIRECTORY, " DIRECTORY"},
};

constexpr const char *SYSTEM_FILES[] = {"io.sys",      "kernel.sys", "msdos.sys",
                                        "command.com", "ibmbio.com", "ibmdos.com"};

void print_attrs(uint8_t attr) {
  for (const auto &a : ATTR_WORDS)
    if (attr & a.bit) printf("%s", a.word);
}

// The format must take six integers: year, month, day, hour, minute and second. The date holds the
// years since 1980 from bit 9 up, the month in bits 5 to 8 and the day below; the time counts
// seconds in steps of two. Date 0x5821 with time 0x63CA gives 1980 + 44, 1, 1, 12, 30 and 10 * 2,
// that is 2024/01/01 12:30:20.
void print_dos_time(const char *format, const dirEntry &e) {
  printf(format, 1980 + (e.date >> 9), (e.date >> 5) & 0xF, e.date & 0x1F, e.time >> 11,
         (e.time >> 5) & 0x3F, (e.time & 0x1F) * 2);
}

void commit(fatVolume &vol) {
  fat_write_dir(vol);
  fat_write_fat(vol);
}

// The text in what completes the message, as in "Cannot rename on a readonly disk". Commands that
// change the volume call this before they touch the tables in memory, which would otherwise differ
// from the image. fat_open also sets the option when the image can be opened for reading alone.
bool refuse_readonly(const char *what) {
  if (!fat_opts.readonly) return false;
  fprintf(stderr, "Cannot %s a readonly disk\n", what);
  return true;
}

// ---- dir ----

struct dirFilter {
  char only;     // letter of the "only" selection
  char without;  // letter of the "none of" selection
  uint8_t bit;
};
constexpr dirFilter DIR_FILTERS[] = {
    {'d', 'D', ATTR_DIRECTORY}, {'h', 'H', ATTR_HIDDEN}, {'v', 'V', ATTR_VOLUME}};

void cmd_dir(fatVolume &vol, const fatArgs &args) {
  // With three words the middle one must be the option letters; with two, a leading '-' decides
  // whether the word is letters or a file name.
  if (args.size() > 3 || (args.size() == 3 && args[1][0] != '-')) {
    fprintf(stderr, "Invalid args for dir function\n");
    return;
  }
  std::string letters, name;
  bool have_name = false;
  if (args.size() >= 2) {
    if (args[1][0] == '-') {
      letters = args[1];
      if (args.size() == 3) name = args[2], have_name = true;
    } else {
      name = args[1];
      have_name = true;
    }
  }
  auto has = [&](char c) { return letters.find(c) != std::string::npos; };
  bool justify = has('j');
  for (dirEntry *e : fat_root_entries(vol)) {
    bool pass = true;
    for (const auto &f : DIR_FILTERS) {
      // The filters add up: "-hd" leaves the hidden directories, while "-dD" rejects every entry,
      // since an entry either has the bit or lacks it.
      if (has(f.only) && !(e->attr & f.bit)) pass = false;
      if (has(f.without) && (e->attr & f.bit)) pass = false;
    }
    std::string shown = fat_shown_name(*e);
    if (!pass || (have_name && shown != name)) continue;
    printf(justify ? "%12s" : "%s", shown.c_str());
    if (has('s')) printf(justify ? " %8d" : " %d", static_cast<int>(e->size));
    if (has('t')) print_dos_time(" %d/%02d/%02d %02d:%02d:%02d", *e);
    if (has('a')) print_attrs(e->attr);
    printf("\n");
  }
}

// ---- copyto ----

void give_back(fatVolume &vol, const std::vector<uint32_t> &clusters) {
  // 0 marks a free cluster, the same value that cmd_copyto looks for when it picks clusters.
  for (uint32_t c : clusters) fat_set(vol, c, 0);
}

// Works in a fixed order: find a directory slot, chain the clusters in memory, write the data,
// then store the entry and write the tables. A read or write error among the data ends the program
// before commit is reached, so this copy's entry and chain are not written.
void cmd_copyto(fatVolume &vol, const fatArgs &args) {
  if (refuse_readonly("copyto")) return;
  if (args.size() < 2 || args.size() > 3) {
    fprintf(stderr, "Invalid args for copyto function\n");
    return;
  }
  std::string to = args[1];
  std::string from = args.size() == 3 ? args[2] : "";
  // "copyto . a.txt" names the copy after its source, and "copyto a.txt" has just one name that
  // serves for both sides. "copyto ." leaves both empty and is caught by the next test.
  if (to == ".") to = from;
  if (from.empty()) from = to;
  if (from.empty() || from == ".") {
    fprintf(stderr, "Error: Invalid parameters\nDid not copy file.\n");
    return;
  }
  struct stat st;
  if (stat(from.c_str(), &st) != 0) {
    fprintf(stderr, "Error: Could not stat %s\nDid not copy file.\n", from.c_str());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    fprintf(stderr, "Error: cannot copy directory name\nDid not copy file.\n");
    return;
  }
  FILE *in = fopen(from.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "Could not open '%s'\nDid not copy file.\n", from.c_str());
    return;
  }
  dirEntry *slot = nullptr;
  // An erased entry is reused as well as an end entry. slot points into vol.root, so that vector
  // must not be resized before the entry is stored.
  for (dirEntry &e : vol.root)
    if (e.name[0] == DIR_END || e.name[0] == DIR_ERASED) {
      slot = &e;
      break;
    }
  if (!slot) {
    fprintf(stderr, "Cannot copy: No more directory entries\n");
    fclose(in);
    return;
  }
  dirEntry entry{};
  uint8_t name[11];
  fat_make_name(to.c_str(), name);
  memcpy(entry.name, name, 8);
  memcpy(entry.ext, name + 8, 3);
  entry.attr = (st.st_mode & S_IRUSR) ? ATTR_ARCHIVE : ATTR_ARCHIVE | ATTR_READONLY;
  struct tm local;
  // DOS stamps carry no time zone and hold local time, so the host's time is broken down into
  // local fields first.
  localtime_r(&st.st_mtime, &local);
  entry.time = TmToDosTime(&local);
  entry.date = TmToDosDate(&local);
  entry.size = static_cast<uint32_t>(st.st_size);
  // Counted from the host size, so that a file of 4 GB or more finds no room.
  uint64_t host_size = static_cast<uint64_t>(st.st_size);

  // An empty file owns no clusters: start stays 0 from the initialization, the FAT is unchanged
  // and the directory alone is written.
  if (host_size == 0) {
    *slot = entry;
    fat_write_dir(vol);
    fclose(in);
    return;
  }
  // Rounds up to whole clusters: 5000 bytes with clusters of 2048 give 7047 / 2048 = 3.
  uint64_t needed = (host_size + vol.cluster_size - 1) / vol.cluster_size;
  std::vector<uint32_t> taken;
  for (uint32_t c = 2; c <= vol.last_cluster && taken.size() < needed; ++c) {
    if (fat_get(vol, c) != 0) continue;
    // The newest cluster gets the end mark and the one before it is pointed at it, so the chain is
    // properly ended after each step. If 5, 6 and 9 are free, the result is 5 to 6, 6 to 9, 9 to
    // the end mark.
    if (!taken.empty()) fat_set(vol, taken.back(), c);
    fat_set(vol, c, fat_end_mark(vol));
    taken.push_back(c);
  }
  if (taken.size() < needed) {
    fprintf(stderr, "Not enough room on the disk.\n");
    fprintf(stderr, "Did not copy file: %.11s\n", reinterpret_cast<const char *>(name));
    fprintf(stderr, "Needed %llu clusters.  Only %u\n", static_cast<unsigned long long>(needed),
            static_cast<unsigned>(taken.size()));
    give_back(vol, taken);
    slot->name[0] = DIR_ERASED;
    fclose(in);
    return;
  }
  entry.start = static_cast<uint16_t>(taken.front());
  std::vector<uint8_t> buf(vol.cluster_size);
  uint32_t left = entry.size;
  for (uint32_t c : taken) {
    // The last cluster takes what remains: 5000 bytes go out as 2048, 2048 and 904.
    uint32_t n = left < vol.cluster_size ? left : vol.cluster_size;
    if (fread(buf.data(), 1, n, in) != n) {
      fprintf(stderr, "read of %s failed\n", from.c_str());
      fat_exit(1);
    }
    // Data clusters are numbered from 2, so cluster 2 lies at data_base itself. fat_geometry
    // refuses volumes whose size exceeds 32 bits, which keeps this sum from wrapping.
    if (!fat_write_at(vol, vol.data_base + (c - 2) * vol.cluster_size, buf.data(), n)) {
      fprintf(stderr, "write to disk failed\n");
      fat_exit(1);
    }
    left -= n;
  }
  fclose(in);
  *slot = entry;
  commit(vol);
}

// ---- copyfrom ----

bool copy_out(const fatVolume &vol, const dirEntry &e, const std::string &shown,
              const std::string &target) {
  uint32_t size = e.size;
  // The size in the entry comes from the image and can exceed what its chain holds, so the smaller
  // of the two counts, before memory is requested. A size of 10000 on a chain of two 2048-byte
  // clusters copies 4096 bytes; a start of 0 yields an empty file.
  uint64_t chain =
      e.start ? static_cast<uint64_t>(fat_cluster_count(vol, e.start)) * vol.cluster_size : 0;
  if (chain < size) size = static_cast<uint32_t>(chain);
  heapBuffer data(size);
  // The data are read before the target is opened, because O_TRUNC would already have emptied an
  // existing file when the read failed.
  if (size > 0 && fat_read_file(vol, e.start, size, data.data) != size) {
    fprintf(stderr, "Read failed\nDid not copy file: %s\n", shown.c_str());
    return false;
  }
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    fprintf(stderr, "Could not create/open '%s'\nDid not copy file.\n", target.c_str());
    return false;
  }
  if (size > 0 && write(fd, data.data, size) != static_cast<ssize_t>(size))
    fprintf(stderr, "write of file '%s' failed.\n", target.c_str());
  close(fd);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    fprintf(stderr, "Problems stating %s\n", target.c_str());
    fprintf(stderr, "Warning: Timestamp not set on %s\n", target.c_str());
    return true;
  }
  // utimes sets both times at once, so the access time just read is handed back to stay as it is,
  // apart from its fraction of a second.
  struct timeval times[2] = {{st.st_atime, 0}, {fat_dos_to_unix(e.date, e.time), 0}};
  if (utimes(target.c_str(), times) != 0)
    fprintf(stderr, "Warning: Timestamp not set on %s\n", target.c_str());
  return true;
}

void cmd_copyfrom(fatVolume &vol, const fatArgs &args) {
  std::string from = args.size() > 1 ? args[1] : "*";
  std::string to = args.size() > 2 ? args[2] : ".";
  struct stat st;
  // A directory as target receives files under their own names; otherwise the target is taken as
  // the name of the host file. Without operands the files of the root directory go to the working
  // directory.
  bool into_dir = stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  bool all = from == "*";
  bool found = false;
  for (dirEntry *e : fat_root_entries(vol)) {
    std::string shown = fat_shown_name(*e);
    if (!all && shown != from) continue;
    found = true;
    // Directories are passed over silently for "*", but named when the user asked for one. found
    // is already set by then, so "not found" is not reported on top.
    if (e->attr & ATTR_DIRECTORY) {
      if (!all) fprintf(stderr, "Can't copy a directory!\n");
      continue;
    }
    // A name from the image must not reach outside the target directory.
    if (into_dir && !fat_safe_host_name(shown)) {
      fprintf(stderr, "Unsafe name in the image, did not copy file: '%s'\n", shown.c_str());
      continue;
    }
    // The result is not used: copy_out has printed its own message, and the loop goes on with the
    // next entry.
    copy_out(vol, *e, shown, into_dir ? to + "/" + shown : to);
  }
  if (!found) fprintf(stderr, "File %s not found\n", from.c_str());
}

// ---- rename, delete, clean ----

void cmd_rename(fatVolume &vol, const fatArgs &args) {
  if (refuse_readonly("rename on")) return;
  if (args.size() != 3) {
    fprintf(stderr, "Invalid args for rename function\n");
    return;
  }
  for (dirEntry *e : fat_root_entries(vol)) {
    // The first entry with the old name is changed and the search ends. Only its 11 name bytes are
    // replaced; start cluster, size and stamps stay.
    if (fat_shown_name(*e) != args[1]) continue;
    uint8_t name[11];
    fat_make_name(args[2].c_str(), name);
    memcpy(e->name, name, 8);
    memcpy(e->ext, name + 8, 3);
    commit(vol);
    return;
  }
  fprintf(stderr, "File %s not found\n", args[1].c_str());
}

// Frees the clusters from first up to the end mark, in memory only; the callers write the result
// with commit. When the chain turns out to be broken, the clusters freed up to that point stay
// free.
void free_chain(fatVolume &vol, uint32_t first) {
  uint32_t end = fat_end_mark(vol);
  uint32_t freed = 0;
  for (uint32_t c = first; c != end;) {
    // Links come from the image. A number outside the volume, or more steps than there are
    // clusters, means a damaged chain, and the count also bounds the loop.
    if (!fat_valid_cluster(vol, c) || freed >= vol.cluster_count) {
      fat_chain_error("\ncluster chain error\n");
      return;
    }
    // The link must be read before the entry is cleared, or the rest of the chain would be lost.
    uint32_t next = fat_get(vol, c);
    fat_set(vol, c, 0);
    ++freed;
    c = next;
  }
}

void erase(fatVolume &vol, dirEntry &e) {
  // The start is kept before the entry is cleared, since it is the sole way to the chain. A start
  // of 0 means there are no clusters to free.
  uint32_t first = e.start;
  e.name[0] = DIR_ERASED;
  e.start = 0;
  if (first != 0) free_chain(vol, first);
}

void cmd_delete(fatVolume &vol, const fatArgs &args) {
  if (refuse_readonly("delete from")) return;
  if (args.size() != 2) {
    fprintf(stderr, "Invalid args for delete function\n");
    return;
  }
  for (dirEntry *e : fat_root_entries(vol)) {
    if (fat_shown_name(*e) != args[1]) continue;
    if (e->attr & ATTR_DIRECTORY) {
      fprintf(stderr, "Cannot delete directory\n");
      continue;
    }
    // Must be read before erase, which sets start to 0.
    bool empty = e->start == 0;
    erase(vol, *e);
    if (empty) break;
  }
  commit(vol);
}

void cmd_clean(fatVolume &vol) {
  if (refuse_readonly("clean")) return;
  for (dirEntry *e : fat_root_entries(vol)) {
    // Subdirectories are left alone: erasing the entry would free the directory's own clusters,
    // but not those of the files listed in it.
    if (e->attr & ATTR_DIRECTORY) continue;
    std::string shown = fat_shown_name(*e);
    bool keep = false;
    for (const char *s : SYSTEM_FILES) keep = keep || shown == s;
    fat_trace(keep ? "keep %s\n" : "delete %s\n", shown.c_str());
    if (!keep) erase(vol, *e);
  }
  commit(vol);
}

// ---- saveboot ----

void cmd_saveboot(fatVolume &vol, const fatArgs &args) {
  // Writes the front part of an empty volume: the reserved sectors as they are, the FAT copies
  // with just their first two entries filled, and a root directory of zeros. For a 512-byte
  // reserved area, two FATs of 4608 bytes and a root of 7168 bytes, the file has 512 + 9216 + 7168
  // = 16896 bytes.
  if (args.size() != 2) {
    fprintf(stderr, "Invalid args for saveboot function\n");
    return;
  }
  const char *file = args[1].c_str();
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    fprintf(stderr, "Could not create/open '%s'\nsaveboot function failed.\n", file);
    return;
  }
  std::vector<uint8_t> reserved(vol.fat_base);
  if (!fat_read_at(vol, 0, reserved.data(), reserved.size())) {
    fprintf(stderr, "read of disk base failed\n");
    close(fd);
    fat_exit(1);
  }
  std::vector<uint8_t> fat(vol.fat_size, 0);
  // The first two FAT entries belong to no cluster and are kept: two of 16 bits make 4 bytes, two
  // of 12 bits make 3. The rest stays 0, so the data clusters appear free.
  size_t head = vol.fat16 ? 4 : 3;
  if (head > fat.size() || !fat_read_at(vol, vol.fat_base, fat.data(), head)) {
    fprintf(stderr, "read of disk FAT failed\n");
    close(fd);
    return;
  }
  std::vector<uint8_t> root(vol.root_size, 0);
  auto put = [fd](const std::vector<uint8_t> &b) {
    return b.empty() || write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  };
  bool ok = put(reserved);
  for (uint32_t i = 0; ok && i < vol.num_fats; ++i) ok = put(fat);
  ok = ok && put(root);
  if (!ok) {
    fprintf(stderr, "Write of file '%s' failed.\n", file);
    // A partly written file could be mistaken for a complete one, so it is emptied.
    if (ftruncate(fd, 0) != 0) fprintf(stderr, "Could not empty '%s'\n", file);
    fprintf(stderr, "saveboot function failed.\n");
  }
  close(fd);
}

// ---- tree ----

void print_chain(const fatVolume &vol, uint32_t first) {
  printf(" Cluster chain:\n");
  uint32_t end = fat_end_mark(vol);
  uint32_t count = 1;
  bool broken = false;
  for (uint32_t c = first;; ++count) {
    // The checks match those of free_chain: without the limit on count, a chain that links back to
    // itself would print forever.
    if (!fat_valid_cluster(vol, c) || count > vol.cluster_count) {
      broken = true;
      break;
    }
    printf(vol.fat16 ? " %04x" : " %03x", c);
    if (count % 16 == 0) printf("\n");
    c = fat_get(vol, c);
    if (c == end) {
      ++count;
      break;
    }
  }
  if (broken) printf("\ncluster chain error\n");
  printf("\nclusters=%xh\n", count);
}

// Lists a directory; `path` holds the start clusters of it and its ancestors.
void tree(const fatVolume &vol, std::vector<dirEntry *> entries, const std::string &name,
          int level, std::set<uint32_t> &path) {
  printf("Level %d directory: '%s'\n", level, name.c_str());
  for (dirEntry *e : entries) {
    std::string shown = fat_shown_name(*e);
    printf("%12s size=%x", shown.c_str(), e->size);
    print_dos_time(" (%d/%02d/%02d %02d:%02d:%02d) ", *e);
    print_attrs(e->attr);
    printf(" fat index=%xh\n", e->start);
    if (fat_opts.clusters && e->start != 0) print_chain(vol, e->start);
    // "." and ".." lead back to the directory itself and its parent, so following them would list
    // the same entries again. A start of 0 leaves no chain to read.
    if (!(e->attr & ATTR_DIRECTORY) || shown == "." || shown == ".." || e->start == 0) continue;
    // A directory that is one of its own ancestors, or too deep, is not entered.
    if (path.count(e->start) || level + 1 > MAX_TREE_DEPTH) {
      printf("Directory '%s' loops or is too deep, not listed\n", shown.c_str());
      continue;
    }
    // DOS keeps no length in a directory's entry, so the length comes from its chain. The product
    // is formed in 64 bits so that it can be compared with the limit before it is narrowed.
    uint64_t whole = static_cast<uint64_t>(fat_cluster_count(vol, e->start)) * vol.cluster_size;
    if (whole == 0) continue;
    if (whole > MAX_DIR_BYTES) {
      printf("Directory '%s' is too large, not listed\n", shown.c_str());
      continue;
    }
    uint32_t bytes = static_cast<uint32_t>(whole);
    // The entries passed down point into this buffer, so it must live until the recursive call
    // returns; it is freed at the end of this loop step.
    heapBuffer sub(bytes);
    if (fat_read_file(vol, e->start, bytes, sub.data) != bytes) continue;
    // The cluster is in the set only while its directory is being listed. Two entries that share a
    // start cluster are therefore both listed, but a directory found again below itself is
    // refused.
    path.insert(e->start);
    tree(vol, fat_dir_entries(reinterpret_cast<dirEntry *>(sub.data), bytes / sizeof(dirEntry)),
         shown, level + 1, path);
    path.erase(e->start);
  }
  printf("End of '%s' directory (level %d)\n", name.c_str(), level);
}

void cmd_tree(fatVolume &vol) {
  std::set<uint32_t> path;
  // The set starts empty because the root directory lies in its own area before the clusters and
  // has no start cluster.
  tree(vol, fat_root_entries(vol), "root", 0, path);
}

// Stands in for the words marked * in the help text, so that they are accepted silently and not
// reported as unknown.
void do_nothing(fatVolume &, const fatArgs &) {}

struct commandEntry {
  const char *name;
  // A plain function pointer: the lambdas in the table convert to it because they capture nothing,
  // and they adapt functions that take fewer parameters.
  void (*run)(fatVolume &, const fatArgs &);
};

const commandEntry COMMANDS[] = {
    {"help", [](fatVolume &, const fatArgs &) { fat_print_commands(); }},
    {"?", [](fatVolume &, const fatArgs &) { fat_print_commands(); }},
    {"dir", cmd_dir},
    {"copyto", cmd_copyto},
    {"copyfrom", cmd_copyfrom},
    {"delete", cmd_delete},
    {"clean", [](fatVolume &v, const fatArgs &) { cmd_clean(v); }},
    {"saveboot", cmd_saveboot},
    {"rename", cmd_rename},
    {"tree", [](fatVolume &v, const fatArgs &) { cmd_tree(v); }},
    {"chattr", do_nothing},
    {"chtime", do_nothing},
    {"cd", do_nothing},
    {"pwd", do_nothing},
    {"mkdir", do_nothing},
    {"deldir", do_nothing},
};

}  // namespace

bool fat_safe_host_name(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The bytes are taken as unsigned, because those from 0x80 up could be negative as char and
  // would then count as control characters. Refusing '/' keeps the name to one path component.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

void fat_print_commands() {
  printf(
      "\nCommands supported:\n    help\n    quit\n    dir      [-dDhHvVjsta] [file]\n"
      "    copyto   [tofile]  fromfile\n    copyfrom [fromfile [tofile]]\n"
      "    rename   oldname   newname\n    delete   [file]\n    clean\n    tree\n"
      "    chattr   *\n    chtime   *\n    cd       *\n    pwd      *\n    mkdir    *\n"
      "    deldir   *\n( * not implemented yet)\n\n");
}

// args must hold at least the command word, as args[0] is used untested. An unknown or failed
// command still answers true, so that only quit ends the loop.
bool fat_run_command(fatVolume &vol, const fatArgs &args) {
  if (args[0] == "quit" || args[0] == "q") return false;
  for (const auto &c : COMMANDS) {
    if (args[0] == c.name) {
      c.run(vol, args);
      // Brings the output out before the caller goes on, even when stdout is a pipe or a file and
      // fully buffered.
      fflush(stdout);
      return true;
    }
  }
  fprintf(stderr, "Warning: Unknown command '%s' (type help)\n", args[0].c_str());
  return true;
}
