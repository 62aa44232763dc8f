/*
 * Validates the emulator's ELF file, maps it at its fixed address and registers its entry points
 * and stack. em_load_image drives the sequence: em_read_image checks a copy of the header and
 * parameter block, em_map creates the mapping, setup_em registers it, and em_fill_params writes
 * the block inside the mapping. An unreadable file is reported as -1, whereas a readable one that
 * fails the checks is fatal.
 */
#include "em_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "fixed_map.h"
#include "memimg.h"
#include "printmsg.h"
#include "sysdev.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {
constexpr uint32_t kPage = 4096;

// A short read counts as failure, so callers never use a partly filled structure.
bool read_at(int fd, off_t offset, void *buf, size_t len) {
  return pread(fd, buf, len, offset) == ssize_t(len);
}

// The owner's regular file that nobody else may change.
bool trusted_file(int fd, uid_t owner, off_t *size) {
  struct stat st;
  // Works on the open descriptor, so the attributes belong to the same file the headers are read
  // from.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  *size = st.st_size;
  return true;
}

// The entry size must equal Elf32_Phdr because the caller reads the first program header straight
// into that structure.
bool good_elf(const Elf32_Ehdr &e) {
  return memcmp(e.e_ident, ELFMAG, SELFMAG) == 0 && e.e_ident[EI_CLASS] == ELFCLASS32 &&
         e.e_ident[EI_DATA] == ELFDATA2LSB && e.e_type == ET_EXEC && e.e_machine == EM_386 &&
         e.e_phentsize == sizeof(Elf32_Phdr) && e.e_phnum >= 1;
}

// The header's fields against the segment and the file.
bool good_header(const EmImage &im, const Elf32_Phdr &ph, off_t file_size) {
  const emheader &h = im.hdr;
  if (h.size != EM_HEADER_SIZE || im.params.size != EM_PARAMS_SIZE) return false;
  if (h.load != EM_LOAD_ADDR || ph.p_vaddr != h.load) return false;
  if (h.mapsize < sizeof(EmImage) || h.mapsize > ph.p_filesz || h.totsize < h.mapsize) return false;
  // Sums are widened to 64 bits so that large header values cannot wrap around and pass.
  if (uint64_t(EM_FILE_OFFSET) + h.mapsize > uint64_t(file_size)) return false;
  if (uint64_t(h.load) + h.totsize > EM_AREA_END) return false;
  // The entry must lie past the header and parameter block, and entry + 16 inside the file-backed
  // part, because both addresses are registered as entry points.
  if (h.entry < h.load + sizeof(EmImage) || uint64_t(h.entry) + 16 >= uint64_t(h.load) + h.mapsize) return false;
  // The stack may equal the very end of the area, since an i386 push decrements the pointer before
  // it stores.
  return h.stack > h.load + sizeof(EmImage) && h.stack <= h.load + h.totsize;
}
}  // namespace

// The result starts as EM_REFUSED and becomes EM_OK only after every check. *hdr_vaddr is written
// only then, but *out may already hold the contents of a refused file.
EmResult em_read_image(const char *path, uid_t owner, EmImage *out, uint32_t *hdr_vaddr) {
  if (!path || !*path) return EM_UNREADABLE;
  mon_log(MON_LOG_GENERAL, "em_load_image: image %s\n", path);
  // With O_NOFOLLOW a symbolic link as the last path component fails to open, and so counts as
  // unreadable, not refused.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    mon_log(MON_LOG_GENERAL, "Couldn't open em.rom errno: %d\n", errno);
    return EM_UNREADABLE;
  }
  EmResult result = EM_REFUSED;
  off_t size = 0;
  Elf32_Ehdr eh;
  Elf32_Phdr ph;
  if (!read_at(fd, 0, &eh, sizeof eh)) {
    mon_log(MON_LOG_GENERAL, "Couldn't read em.rom errno: %d\n", errno);
    result = EM_UNREADABLE;
  } else if (trusted_file(fd, owner, &size) && good_elf(eh)) {
    if (!read_at(fd, eh.e_phoff, &ph, sizeof ph) || !read_at(fd, ph.p_offset, out, sizeof *out)) {
      mon_log(MON_LOG_GENERAL, "Couldn't read emheader(ELF case) errno: %d\n", errno);
      result = EM_UNREADABLE;
    } else {
      mon_log(MON_LOG_GENERAL, "Emulator load: ELF header found: emhdr_off=%x\n", unsigned(ph.p_offset));
      if (ph.p_type == PT_LOAD && ph.p_offset == EM_FILE_OFFSET && good_header(*out, ph, size)) {
        *hdr_vaddr = ph.p_vaddr;
        result = EM_OK;
      }
    }
  }
  close(fd);
  return result;
}

// With fatal false, failures come back as -2 for the open, -3 for the file mapping and -5 for the
// zero pages. A mapsize of 0 means everything in the file after EM_FILE_OFFSET.
int em_map(const char *path, uint32_t load, uint32_t mapsize, uint32_t totsize, bool fatal) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (fatal) mon_fatal("NOT_R_ERR", "%s", path);
    return -2;
  }
  if (mapsize == 0) {
    struct stat st;
    fstat(fd, &st);
    mapsize = st.st_size > off_t(EM_FILE_OFFSET) ? uint32_t(st.st_size) - EM_FILE_OFFSET : 0;
  }
  const int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
  void *at = map_fixed(load, mapsize, prot, MAP_PRIVATE, fd, EM_FILE_OFFSET);
  // Saved first because close may change errno.
  int err = errno;
  close(fd);
  if (at == MAP_FAILED) {
    if (fatal) mmap_fail(err, path);
    return -3;
  }
  // Rounds up to a whole page: mapsize 0x1234 gives 0x2000, and anonymous pages begin there only
  // if totsize goes further.
  uint32_t file_end = (mapsize + kPage - 1) & ~(kPage - 1);
  if (totsize > file_end &&
      map_fixed(load + file_end, totsize - file_end, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
    if (fatal) mmap_fail(errno, path);
    return -5;
  }
  return 0;
}

std::string em_default_log(const char *home) {
  std::string log = std::string(home) + "/.vexal/em.log";
  // Strictly less, so that the terminating zero fits too.
  return log.size() < sizeof(em_params::log_path) ? log : "/tmp/em.log";
}

void em_fill_params(em_params *p, int sysfd, const char *swap_path) {
  p->platform = 0;
  p->vxlsysfd = uint32_t(sysfd);
  p->spipefd = 0;
  // The bit is added to the flags already in the block, so those that came with the image survive.
  if (sess.config && sess.config->windowspaging == 0) p->flags |= EM_FLAG_NO_WINPAGING;
  std::string log = em_default_log(get_env_HOME());
  int later = 0;
  log_parse("EM_LOG", log.c_str(), 0, p->log_path, sizeof p->log_path, &p->trace_mask, &later);
  p->log_path[sizeof p->log_path - 1] = 0;
  mon_log(MON_LOG_GENERAL, "Em.log is %s mask is 0x%x\n", p->log_path, unsigned(p->trace_mask));
  p->vxlwindbg = 0;
  const char *windbg = getVexalEnv("VXLWIN_LOG");
  if (windbg && *windbg) p->vxlwindbg = uint32_t(strtoul(windbg, nullptr, 16));
  mon_log(MON_LOG_GENERAL, "vxlwindbg mask is 0x%x\n", unsigned(p->vxlwindbg));
  memset(p->swap_path, 0, sizeof p->swap_path);
  if (swap_path) strncpy(p->swap_path, swap_path, sizeof p->swap_path - 1);
}

int em_load_image(const char *path, const char *swap_path) {
  EmImage im;
  uint32_t vaddr = 0;
  EmResult r = em_read_image(path, 0, &im, &vaddr);
  if (r == EM_UNREADABLE) return -1;
  if (r == EM_REFUSED) mon_fatal("EM_VER", nullptr);
  mon_log(MON_LOG_GENERAL, "Emulator emhdr_vaddr=%x\n", unsigned(vaddr));
  const emheader &h = im.hdr;
  mon_log(MON_LOG_GENERAL, "Loading emulator at %x, mapsize=%x, totsize=%x\n", unsigned(h.load), unsigned(h.mapsize),
          unsigned(h.totsize));
  em_map(path, h.load, h.mapsize, h.totsize, true);
  if (setup_em(EM_FIRST_CODE_SEL, h.entry, h.entry + 16, EM_FIRST_STACK_SEL, h.stack) < 0)
    mon_fatal("EM_FAIL", nullptr);
  // Points into the mapping, not at the local copy, so em_map must have succeeded. The mapping is
  // private and the writes do not reach the file.
  em_fill_params(reinterpret_cast<em_params *>(uintptr_t(vaddr) + sizeof(emheader)), getSysCallFd(), swap_path);
  return 0;
}
