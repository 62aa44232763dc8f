/*
 * Lays out, creates and maps the shared file that backs guest memory. creat_memimg drives it:
 * fill_memimg places the areas one after another and answers the length, check_space and
 * remove_stale prepare the directory, create_file makes a file of that length, and map_fixed puts
 * it at MEMIMG_VIEW. The results are then published in the record and in guest_mem, guest_mem_size
 * and memimg_length, the last being what cleanup_memimg syncs. The session settings have to be in
 * place before the layout is computed.
 */
#include "memimg.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/drive_paths.h"
#include "config/session_config.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "fixed_map.h"
#include "printmsg.h"
#include "sysdev.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

// The first word starts as MEMIMG_NO_AREA so that cleanup_memimg does nothing before an image
// exists; a 0 there would make it close descriptor 0.
memimg session_memimg = {MEMIMG_NO_AREA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
uint8_t *guest_mem = nullptr;
uint32_t guest_mem_size = 0;

namespace {
uint32_t memimg_length = 0;

constexpr int kMapProt = PROT_READ | PROT_WRITE | PROT_EXEC;

// An err of 0 leaves the number's place in the message empty, for failures that have no useful
// errno.
[[noreturn]] void create_fail(const std::string &name, const char *what, int err) {
  if (err)
    printmsg("MEMIMG_CREATE_FAIL", PM_FATAL, stderr, "%s%s%d", name.c_str(), what, err);
  printmsg("MEMIMG_CREATE_FAIL", PM_FATAL, stderr, "%s%s%s", name.c_str(), what, "");
  exit(PM_EXIT_FATAL);
}

// The image file is sparse, so a full disk would not show when it is created but later, as a
// SIGBUS on a store into the view.
void check_space(const std::string &dir, uint32_t length) {
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0)
    printmsg("MEMIMG_STATFS", PM_FATAL, stderr, "%s%s%d", dir.c_str(), "statvfs", errno);
  mon_log(MON_LOG_GENERAL, "create_memimg: free_space=%ld, free_nodes=%d, total_size=%d\n",
          long(fs.f_bavail), int(fs.f_favail), int(length));
  if (fs.f_bavail == 0) printmsg("MEMIMG_NO_SPACE", PM_FATAL, stderr, "%s", dir.c_str());
  // f_bavail counts f_frsize units; f_bsize stands in when that field is 0. With 4096-byte units a
  // length of 0x133000 needs 307 of them.
  unsigned long block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  if (fs.f_bavail < length / block)
    printmsg("MEMIMG_DISK_SPACE", PM_FATAL, stderr, "%s%d%d", dir.c_str(), int(length),
             int(fs.f_bavail * block));
}

// Removes a stale file of the name and makes sure it is gone.
void remove_stale(const std::string &name) {
  // The result is ignored because the lstat below decides. lstat also sees a dangling symlink,
  // which stat would report as ENOENT. A name that is still there, such as a directory, is fatal.
  unlink(name.c_str());
  struct stat st;
  for (;;) {
    int rc = lstat(name.c_str(), &st);
    int err = rc == 0 ? 0 : errno;
    if (err == ENOENT) return;
    if (err == EINTR) continue;
    mon_log(MON_LOG_GENERAL, "create_memimg: Unlink image file %d %d\n", rc, err);
    create_fail(name, "unlink", 0);
  }
}

int create_file(const std::string &name, uint32_t length) {
  // O_EXCL makes the open fail if the name has reappeared since remove_stale, even as a symlink.
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "create_memimg: Can't create image, error %d.\n", err);
    create_fail(name, "open", err);
  }
  struct stat st;
  while (fstat(fd, &st) != 0) {
  }
  if (st.st_size != 0) {
    mon_log(MON_LOG_GENERAL, "image file non-zero %d\n", int(st.st_size));
    create_fail(name, "create", 0);
  }
  static const char zero[4] = {};
  // Writing the last 4 bytes sets the size and leaves a hole before them: length 0x133000 writes
  // at 0x132FFC. The font and spare areas keep length well above 4.
  if (pwrite(fd, zero, sizeof zero, off_t(length) - 4) != 4) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "create_memimg: write failed errno=%d\n", err);
    create_fail(name, "write", err);
  }
  return fd;
}
}  // namespace

// Offsets count from 0xA0000, so 'c' lies at 0xB8000 and the default kinds at 0xB0000.
ScreenLengths screen_lengths(char screen) {
  switch (screen) {
    case 'c': return {0x18000, 0x4000, 0};
    case 'h': return {0x10000, 0x10000, 0};
    case 'v': return {0, 0x20000, 0x40000};
    default: return {0x10000, 0x1000, 0};
  }
}

// An ems setting of 4 gives 4096 here and 0x400000 after the shift in fill_memimg. A missing
// config or a negative setting gives 0.
uint32_t get_ems_bytes() {
  int ems = sess.config ? sess.config->ems : 0;
  return ems > 0 ? uint32_t(ems) << 10 : 0;
}

uint32_t get_winbuf_size(int dosmem_k, char vispane_kind) {
  if (dosmem_k < 2048 || !vispane_kind) return 0;
  const char *setting = getVexalEnv("VEXAL_DISPLAY_BUF_SIZE");
  // Unset, non-numeric, zero and negative settings all end up as 128; others round up to a
  // multiple of 64, so 65 and 100 both give 128.
  long kb = setting ? strtol(setting, nullptr, 10) : 0;
  if (kb <= 0) kb = 128;
  return uint32_t((kb + 63) / 64 * 64);
}

uint32_t fill_memimg(memimg *m, int sysfd) {
  m->sysfd = uint32_t(sysfd);
  m->dos_size = uint32_t(get_dosmemsize_k()) * 1024;
  m->dos_off = 0;
  // Running end of the areas placed so far. An empty area still records this offset and adds
  // nothing, except the video save area, which is marked MEMIMG_NO_AREA.
  uint32_t at = m->dos_size;
  m->ems_size = get_ems_bytes() << 10;
  m->ems_off = at;
  at += m->ems_size;
  m->ems_tail_size = m->ems_size ? MEMIMG_EMS_TAIL : 0;
  m->ems_tail_off = at;
  at += m->ems_tail_size;
  uint32_t save = screen_lengths(sess.screen).save_len;
  // Just the part above 128 KB is kept here: 'v' saves 0x40000 and gets 0x20000, the other kinds
  // get 0.
  m->vsave_size = save > 0x20000 ? save - 0x20000 : 0;
  m->vsave_off = m->vsave_size ? at : MEMIMG_NO_AREA;
  at += m->vsave_size;
  m->winbuf_kb = get_winbuf_size(get_dosmemsize_k(), sess.vispane_kind);
  m->winbuf_off = at;
  at += m->winbuf_kb * 1024;
  m->font_size = MEMIMG_FONT_SIZE;
  m->font_off = at;
  at += m->font_size;
  m->spare_size = MEMIMG_SPARE_SIZE;
  m->spare_off = at;
  at += m->spare_size;
  mon_log(MON_LOG_GENERAL,
          "creat_memimg: dos %x@%x ems %x@%x tail %x@%x vsave %x@%x winbuf %xK@%x font %x@%x spare %x@%x\n",
          m->dos_size, m->dos_off, m->ems_size, m->ems_off, m->ems_tail_size, m->ems_tail_off, m->vsave_size,
          m->vsave_off, m->winbuf_kb, m->winbuf_off, m->font_size, m->font_off, m->spare_size, m->spare_off);
  return at;
}

void mmap_fail(int err, const char *name) {
  if (err == EAGAIN) mon_fatal("NO_RESOURCES", nullptr);
  if (err == ENOMEM) mon_fatal("MMAP_NOMEM", "%s", name);
  mon_fatal("MMAP_FAIL", "%s%d", name, err);
}

void creat_memimg(memimg *m) {
  uint32_t length = fill_memimg(m, getSysCallFd());
  // RLIMIT_AS bounds the total size of the mappings, not their addresses, so a view above 2 GB is
  // still possible under it.
  struct rlimit as = {0x7fffffff, 0x7fffffff};
  if (setrlimit(RLIMIT_AS, &as) != 0)
    mon_log(MON_LOG_GENERAL, "creat_memimg: setrlimit failed, size = 0x%lx, errno = %d\n", 0x7fffffffUL, errno);
  std::string dir = memimg_dir();
  check_space(dir, length);
  std::string name = dir + "/dosmemimg." + std::to_string(getpid());
  mon_log(MON_LOG_GENERAL, "create_memimg: path = %s\n", name.c_str());
  // Has to come before create_file, whose O_EXCL refuses an existing name. A leftover can exist
  // because pids are reused.
  remove_stale(name);
  int fd = create_file(name, length);
  // DOS memory at address 0 is for the virtual machine's own address space:
  // the monitor reaches it through the view of the whole file.
  void *view = map_fixed(MEMIMG_VIEW, length, kMapProt, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) mmap_fail(errno, name.c_str());
  mon_log(MON_LOG_GENERAL, "create_memimg: Mapped image at 0x%x\n", unsigned(MEMIMG_VIEW));
  uintptr_t bogo = MEMIMG_VIEW + m->spare_off;
  // Maps the spare area again over its own place in the view, at the same file offset. map_fixed
  // would answer EEXIST here, since the view already occupies these pages.
  if (mmap(reinterpret_cast<void *>(bogo), m->spare_size, kMapProt, MAP_SHARED | MAP_FIXED, fd, m->spare_off) ==
      MAP_FAILED)
    mmap_fail(errno, name.c_str());
  mon_log(MON_LOG_GENERAL, "create_memimg: Mapped bogomap area at 0x%x\n", unsigned(bogo));
  m->fd = uint32_t(fd);
  memimg_length = length;
  guest_mem = static_cast<uint8_t *>(view);
  // Covers DOS memory alone, while guest_view_set gets the length of the whole file.
  guest_mem_size = m->dos_size;
  guest_view_set(guest_mem, length);
  const char *keep = getVexalEnv("VEXAL_MEMIMG_UNLINK");
  if (keep && strcmp(keep, "off") == 0) {
    mon_log(MON_LOG_GENERAL, "create_memimg: img file NOT unlinked\n");
  } else {
    // The open descriptor and the mappings keep the file alive without its name, and the kernel
    // frees its blocks once they are gone, even after a crash.
    unlink(name.c_str());
    mon_log(MON_LOG_GENERAL, "create_memimg: Unlinked image file\n");
  }
}

void map_memimg_wrap(memimg *m) {
  int ret = map_memimg(m);
  if (ret < 0) mon_log(MON_LOG_GENERAL, "map_memimg failed. ret=%d errno=%d\n", ret, errno);
  mon_log(MON_LOG_GENERAL, "about to map_wrap()\n");
  // Tried even when map_memimg has failed.
  ret = map_wrap();
  if (ret < 0) mon_log(MON_LOG_GENERAL, "map_wrap failed. ret=%d errno=%d\n", ret, errno);
  if (logFile) fflush(logFile);
}

void cleanup_memimg(memimg *m) {
  // Makes a second call harmless. The view itself stays mapped and guest_mem keeps its value, so a
  // caller that wants the address range back must unmap it.
  if (m->fd == MEMIMG_NO_AREA) return;
  int ret = msync(reinterpret_cast<void *>(MEMIMG_VIEW), memimg_length, MS_INVALIDATE);
  mon_log(MON_LOG_GENERAL, "cleanup_memimg: size %lx, msync(INV) ret %d, errno %d\n", (unsigned long)memimg_length,
          ret, ret ? errno : 0);
  close(int(m->fd));
  m->fd = MEMIMG_NO_AREA;
  guest_view_set(nullptr, 0);
}
