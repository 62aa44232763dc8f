/*
 * Numbers the pages of simulated memory and of mapped files in one table and counts the references
 * to each. Memory pages take the low numbers in frames_init, which must run first because it sizes
 * the tables. frame_of_file maps a file page on first use, and while that frame is held, requests
 * for the same device, inode and page share it. When frame_put drops the last reference, a file
 * page is unmapped and its number goes to g_free for reuse.
 */
#include "frames.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <map>
#include <tuple>
#include <vector>

namespace hk {

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kFrameLimit = 1u << 20;  // what a 20-bit frame number reaches

struct FileKey {
  uint64_t dev, ino;
  uint32_t pgoff;
  bool operator<(const FileKey& o) const {
    return std::tie(dev, ino, pgoff) < std::tie(o.dev, o.ino, o.pgoff);
  }
};

struct FileFrame {
  FileKey key;
  bool writable;
};

std::vector<uint8_t*> g_host;
std::vector<uint32_t> g_refs;
uint32_t g_mem_frames = 0;
uint32_t g_next = 0;
std::vector<uint32_t> g_free;
std::map<FileKey, uint32_t> g_by_key;
std::map<uint32_t, FileFrame> g_file;

uint32_t take_number() {
  if (!g_free.empty()) {
    uint32_t pfn = g_free.back();
    g_free.pop_back();
    return pfn;
  }
  // 0 means that the numbers have run out.
  return g_next < kFrameLimit ? g_next++ : 0;
}

}  // namespace

bool frames_init(uint8_t* base, uint32_t count) {
  if (!base || count >= kFrameLimit) return false;
  // Sized in full at once, so the pointer from frames_table stays valid as file pages are added.
  g_host.assign(kFrameLimit, nullptr);
  g_refs.assign(kFrameLimit, 0);
  for (uint32_t i = 0; i < count; ++i) g_host[i] = base + size_t(i) * kPageBytes;
  g_mem_frames = g_next = count;
  return true;
}

uint8_t* const* frames_table() { return g_host.data(); }
uint32_t frames_count() { return uint32_t(g_host.size()); }

uint8_t* frame_host(uint32_t pfn) { return pfn < g_host.size() ? g_host[pfn] : nullptr; }

uint32_t frame_of_file(int fd, uint32_t pgoff, bool* writable) {
  struct stat st;
  // A file of 5000 bytes has pages 0 and 1; page 2 would start at 8192 and is refused.
  if (fstat(fd, &st) != 0 || uint64_t(pgoff) * kPageBytes >= uint64_t(st.st_size)) return 0;
  FileKey key{uint64_t(st.st_dev), uint64_t(st.st_ino), pgoff};
  auto it = g_by_key.find(key);
  if (it != g_by_key.end()) {
    ++g_refs[it->second];
    *writable = g_file[it->second].writable;
    return it->second;
  }
  off_t at = off_t(pgoff) * kPageBytes;
  bool rw = true;
  void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, at);
  // A descriptor opened only for reading refuses the writable shared mapping, so a read-only one
  // is tried.
  if (p == MAP_FAILED) {
    rw = false;
    p = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, fd, at);
  }
  if (p == MAP_FAILED) return 0;
  uint32_t pfn = take_number();
  if (!pfn) {
    munmap(p, kPageBytes);
    return 0;
  }
  g_host[pfn] = static_cast<uint8_t*>(p);
  g_refs[pfn] = 1;
  g_by_key[key] = pfn;
  g_file[pfn] = FileFrame{key, rw};
  *writable = rw;
  return pfn;
}

void frame_get(uint32_t pfn) {
  if (pfn < g_refs.size() && g_host[pfn]) ++g_refs[pfn];
}

void frame_put(uint32_t pfn) {
  if (pfn >= g_refs.size() || !g_host[pfn] || g_refs[pfn] == 0) return;
  if (--g_refs[pfn] || pfn < g_mem_frames) return;
  auto it = g_file.find(pfn);
  if (it == g_file.end()) return;
  munmap(g_host[pfn], kPageBytes);
  g_host[pfn] = nullptr;
  // The key is read through it, so the g_file entry must be erased last.
  g_by_key.erase(it->second.key);
  g_file.erase(it);
  g_free.push_back(pfn);
}

uint32_t frame_refs(uint32_t pfn) { return pfn < g_refs.size() ? g_refs[pfn] : 0; }

std::string frames_report() {
  std::string text;
  for (uint32_t pfn = 0; pfn < g_refs.size(); ++pfn)
    if (g_refs[pfn]) text += std::to_string(pfn) + " " + std::to_string(g_refs[pfn]) + "\n";
  return text;
}

}  // namespace hk
