// STAND-IN for the session monitor services of fsio_monitor.h.
#include "fsio_standin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "io/fsio_monitor.h"

namespace {

int pers_drive;
std::string pers_root;
std::vector<int> no_space_codes;
int cleanups;

// The descriptor is copied out rather than read in place because the guest may put it at an
// unaligned address; region_of does the same for an entry.
edds header_of(const edds *regions) {
  edds hdr;
  memcpy(&hdr, regions, sizeof hdr);
  return hdr;
}
edds_region region_of(const edds *regions, int i) {
  edds_region r;
  memcpy(&r, &edds_regions(regions)[i], sizeof r);
  return r;
}

// Moves count bytes between fd and the regions, region by region.
template <typename Move>
int move_regions(const edds *regions, uint32_t count, Move move) {
  // Regions are used in order until count is reached: with regions of 100 and 200 bytes and a
  // count of 150, move gets 100 bytes, then 50.
  edds hdr = header_of(regions);
  uint32_t done = 0;
  for (int i = 0; i < hdr.ed_num_used && done < count; i++) {
    edds_region r = region_of(regions, i);
    uint32_t n = r.edp_size < count - done ? r.edp_size : count - done;
    uint8_t *at = guest_addr(r.edp_paddr, n);
    if (at == nullptr) {
      // A region outside guest memory fails the call only when nothing has moved yet; otherwise
      // the caller gets the partial count. A failing move is treated the same way.
      errno = EFAULT;
      return done > 0 ? static_cast<int>(done) : -1;
    }
    int got = move(at, n);
    if (got < 0) return done > 0 ? static_cast<int>(done) : -1;
    done += static_cast<uint32_t>(got);
    // A short transfer, such as a read at end of file, ends the loop so that no gap is left before
    // the next region.
    if (static_cast<uint32_t>(got) < n) break;
  }
  return static_cast<int>(done);
}

}  // namespace

int vds_read(int fd, const edds *regions, uint32_t count) {
  return move_regions(regions, count,
                      [fd](uint8_t *at, uint32_t n) { return static_cast<int>(read(fd, at, n)); });
}

int vds_write(int fd, const edds *regions, uint32_t count) {
  return move_regions(regions, count,
                      [fd](uint8_t *at, uint32_t n) { return static_cast<int>(write(fd, at, n)); });
}

// Host line ends become CR LF.
int vds_sovan_u2d(const edds *regions, uint32_t max_out, const char *host, uint32_t count,
                  uint32_t *) {
  std::string dos;
  for (uint32_t i = 0; i < count && dos.size() < max_out; i++) {
    if (host[i] == '\n') dos += '\r';
    dos += host[i];
  }
  // A line end adds two bytes at once and can overshoot by one: "a\n" with max_out 2 grows to
  // three bytes and is cut to "a" and CR.
  if (dos.size() > max_out) dos.resize(max_out);
  const char *from = dos.data();
  // from is captured by reference so that each region continues where the one before it stopped.
  // The result counts guest bytes, including the added CRs.
  return move_regions(regions, static_cast<uint32_t>(dos.size()), [&from](uint8_t *at, uint32_t n) {
    memcpy(at, from, n);
    from += n;
    return static_cast<int>(n);
  });
}

// CR LF becomes a host line end.
char *vds_sovan_d2u(const void **data, uint32_t *count, uint32_t *) {
  // On entry *data points to the region descriptor; on success it is replaced by the converted
  // text and *count by its length. The buffer comes from malloc and the caller owns it. When the
  // allocation fails, both stay unchanged.
  const edds *regions = static_cast<const edds *>(*data);
  char *out = static_cast<char *>(malloc(*count + 1));
  if (out == nullptr) return nullptr;
  uint32_t n = 0;
  // Dropping CRs can only shorten the text, so the buffer sized from the old count is large
  // enough.
  move_regions(regions, *count, [out, &n](uint8_t *at, uint32_t len) {
    for (uint32_t i = 0; i < len; i++)
      if (at[i] != '\r') out[n++] = static_cast<char>(at[i]);
    return static_cast<int>(len);
  });
  *data = out;
  *count = n;
  return out;
}

pid_t getMyPid() { return getpid(); }

const char *get_drive_root(int drive) {
  // The pointer stays valid until standin_set_pers_drive changes the root; any other drive, or an
  // empty root, gives null.
  return drive == pers_drive && !pers_root.empty() ? pers_root.c_str() : nullptr;
}
int get_pers_drive() { return pers_drive; }
void standin_set_pers_drive(int drive, const char *root) {
  pers_drive = drive;
  pers_root = root != nullptr ? root : "";
}

void vexal_cleanup() { cleanups++; }
void noSpaceNotify(int code) { no_space_codes.push_back(code); }
int fromfunny(char *, int, const char *) { return 0; }

const std::vector<int> &standin_no_space_codes() { return no_space_codes; }
int standin_cleanups() { return cleanups; }
