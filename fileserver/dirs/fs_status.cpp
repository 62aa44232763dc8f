/*
 * Answers status, attribute, directory and lock requests by making the matching host call and
 * putting its outcome in the caller's reply packet. Requests that bring a name first turn it into
 * a host path, and those on an open file first swap the virtual descriptor in to get a real one. A
 * failure sets reply->res and returns at once; success goes through one helper that also sets the
 * transmit code. The free-space arithmetic and the choice of write bits are separate functions on
 * plain values, used by the handlers and open to other callers.
 */
#include "fs_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "fsdir_monitor.h"
#include "io/fsio_monitor.h"
#include "io/vdesc_table.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "request/dos_attr.h"
#include "request/dos_error.h"
#include "request/site_features.h"
#include "rlock/rlock.h"
#include "search_ctx.h"
#include "vxllog.h"

namespace {

constexpr uint64_t SPACE_UNIT = 4096;
constexpr uint64_t WORD_MAX = 65535;
constexpr unsigned WRITE_BITS_ALLOWED = 022;
constexpr size_t QPXSET_LINE_MAX = 79;
constexpr const char W_BITS_KEY[] = "chmod_w_bits";
constexpr uint32_t CHDIR_LFN_DOT = 0x3C000000;
constexpr uint32_t CHDIR_LFN_PLAIN = 0x34000000;
// DOS error of an exhausted sharing buffer.
constexpr uint8_t RESP_SHARING_BUFFER_EXCEEDED = 36;

void succeed(qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
}

// Converts blocks to 4096-byte units, rounding down and stopping at 65535. Splitting by quotient
// and remainder keeps small counts exact: 1000 blocks of 512 bytes give 0 * 512 + 1000 * 512 /
// 4096 = 125.
uint16_t capped(uint64_t blocks, uint64_t blockSize) {
  // blocks * blockSize / 4096 without overflow: both are below 2^64 / 2^32.
  uint64_t units = blocks / SPACE_UNIT * blockSize + blocks % SPACE_UNIT * blockSize / SPACE_UNIT;
  // A byte total beyond 64 bits is at least 2^52 units, so the cap is right even if units has
  // wrapped. Testing for 0 first prevents a division by zero.
  if (blockSize != 0 && blocks > UINT64_MAX / blockSize) return WORD_MAX;
  return static_cast<uint16_t>(units > WORD_MAX ? WORD_MAX : units);
}

uint32_t saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The number after the keyword in C notation; false when there is none.
bool parse_w_bits(const char *text, unsigned *out) {
  char *end = nullptr;
  errno = 0;
  // Base 0 reads 022, 0x12 and 18 as the same value. The mask then keeps only group and other
  // write, so 0666 leaves 022.
  unsigned long v = strtoul(text, &end, 0);
  // end == text means that no digits were found. errno catches a number out of range and is
  // cleared beforehand because strtoul does not reset it. On failure *out keeps its value.
  if (end == text || errno != 0) return false;
  *out = static_cast<unsigned>(v) & WRITE_BITS_ALLOWED;
  return true;
}

// A line that has the key but no readable number does not end the search. False tells the caller
// to try its next source.
bool qpxset_w_bits(const char *dir, unsigned fileOwner, unsigned *out) {
  std::string path = std::string(dir) + "/" + QPXSET_FILE;
  // O_NOFOLLOW refuses a symbolic link in the last component, and O_NONBLOCK keeps a FIFO of this
  // name from hanging the open. The checks below use the descriptor, so the file examined is the
  // file read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Anyone who may write the directory could plant the file: only its owner's
  // or root's word counts.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != fileOwner && st.st_uid != 0)) {
    close(fd);
    return false;
  }
  // From here the stream owns fd and fclose closes it; only when fdopen fails is fd still closed
  // by hand.
  FILE *f = fdopen(fd, "r");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  char line[QPXSET_LINE_MAX + 2];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    // The key may stand anywhere in the line, and only white space may separate it from the
    // number: "chmod_w_bits 020" is read, "chmod_w_bits=020" is passed over.
    const char *key = strstr(line, W_BITS_KEY);
    if (key != nullptr) found = parse_w_bits(key + strlen(W_BITS_KEY), out);
  }
  fclose(f);
  return found;
}

// "/a/b/c" gives "/a/b", "/c" gives "/" and a bare "c" gives ".", so the result can always be used
// as a directory.
std::string dir_of(const char *path) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

fs_space fs_space_of(uint64_t freeBlocks, uint64_t totalBlocks, uint64_t blockSize) {
  fs_space s{};
  s.free4k = capped(freeBlocks, blockSize);
  s.total4k = capped(totalBlocks, blockSize);
  // Halving the size while doubling the counts keeps the product: 10 blocks of 131072 bytes become
  // 20 of 65536 and then 40 of 32768. 65536 itself still needs a round, since the limit is 65535.
  while (blockSize > WORD_MAX) {
    blockSize /= 2;
    freeBlocks *= 2;
    totalBlocks *= 2;
    debug_printf("qpx_fstatus: new blockSize=%d freeblk=%d totlblk=%d\n", static_cast<int>(blockSize),
                 static_cast<int>(freeBlocks), static_cast<int>(totalBlocks));
  }
  s.blockSize = static_cast<uint16_t>(blockSize);
  s.freeBlocks = saturate32(freeBlocks);
  s.totalBlocks = saturate32(totalBlocks);
  return s;
}

unsigned chmod_w_bits(const char *dir, unsigned fileOwner) {
  unsigned bits = 0;
  // Success decides here, not the value, so a setting of 0 in the file still overrides the
  // environment.
  if (qpxset_w_bits(dir, fileOwner, &bits)) return bits;
  const char *env = getenv("QPX_CHMOD_W_BITS");
  if (env != nullptr && parse_w_bits(env, &bits)) return bits;
  return 0;
}

void qpx_file_size(const char *name, int recordSize, qpx_packet *reply) {
  char path[NAME_PATH_BUF];
  // Refusing sizes of 0 or less here also protects the division below.
  if (recordSize <= 0 || cvt_fname_to_unix(FCVT_8_3, name, path) != 0) {
    reply->res = RESP_INVALID_FUNCTION;
    return;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    dos_error(&reply->res, REQ_FILE_SIZE, path);
    return;
  }
  // Rounds up, so a partly filled last record counts: 1000 bytes in records of 128 give 1127 / 128
  // = 8.
  int64_t records = (static_cast<int64_t>(st.st_size) + recordSize - 1) / recordSize;
  reply->offset = static_cast<uint32_t>(static_cast<int32_t>(records));
  succeed(reply);
}

void qpx_set_status(const char *name, uint16_t mode, uint32_t lfnWord, qpx_packet *reply) {
  char path[NAME_PATH_BUF];
  if (cvt_fname_to_unix(cvt_mode_of(lfnWord), name, path) != 0) {
    reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  if (chmod(path, mode) != 0) {
    dos_error(&reply->res, REQ_SET_STATUS, path);
    return;
  }
  succeed(reply);
}

void qpx_fstatus(const char *name, uint32_t lfnWord, const qpx_conn *conn, qpx_packet *reply) {
  char path[NAME_PATH_BUF];
  // The current directory is the default; it is replaced only when client_has_win4() holds and a
  // name was sent. Otherwise the name is ignored.
  snprintf(path, sizeof path, "%s", cwd_get());
  if (client_has_win4() && name[0] != '\0' && cvt_fname_to_unix(cvt_mode_of(lfnWord), name, path) != 0) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  if (path[0] == '\0') snprintf(path, sizeof path, "/");
  debug_printf("Get filestem status for %s\n", path);
  struct statfs fs;
  if (statfs(path, &fs) != 0) {
    debug_printf("qpx_fstatus: statfs failed, errno: %d\n", errno);
    dos_error(&reply->res, REQ_FS_STATUS, path);
    return;
  }
  debug_printf("qpx_fstatus: f_bfree=%d f_bavail=%d f_block=%d f_bsize=%d\n",
               static_cast<int>(fs.f_bfree), static_cast<int>(fs.f_bavail),
               static_cast<int>(fs.f_blocks), static_cast<int>(fs.f_bsize));
  // f_bfree includes the blocks reserved for root and f_bavail leaves them out, so each user is
  // told what that user can fill.
  uint64_t freeBlocks = conn->uid == 0 ? fs.f_bfree : fs.f_bavail;
  fs_space s = fs_space_of(freeBlocks, fs.f_blocks, static_cast<uint64_t>(fs.f_bsize));
  reply->b_cnt = s.free4k;
  reply->mode = s.total4k;
  uint8_t *text = qpx_text(reply);
  // The text is ten bytes in host byte order: total blocks at 0, free blocks at 4, block size at
  // 8. memcpy is used because these places need not be aligned.
  memcpy(text, &s.totalBlocks, 4);
  memcpy(text + 4, &s.freeBlocks, 4);
  memcpy(text + 8, &s.blockSize, 2);
  reply->t_cnt = 10;
  succeed(reply);
}

void qpx_device_info(int vDesc, qpx_packet *reply) {
  int fd = swap_in(vDesc, 0);
  if (fd < 0) {
    reply->res = fd == -2 ? RESP_FILDES_INVALID : RESP_INVALID_FUNCTION;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    reply->res = RESP_INVALID_FUNCTION;
    return;
  }
  // A terminal is answered by descriptor number: 0 gives 0xE1, 1 and 2 give 0xE2, higher ones
  // 0xE0. Everything else, including a character device that is no terminal, gives 0x40 until it
  // is written to.
  if (S_ISCHR(st.st_mode) && isatty(fd)) reply->mode = vDesc == 0 ? 0xE1 : vDesc <= 2 ? 0xE2 : 0xE0;
  else reply->mode = is_written(vDesc) ? 0 : 0x40;
  succeed(reply);
}

void qpx_getwd(uint32_t cvtMode, qpx_packet *reply) {
  char dos[NAME_PATH_BUF];
  const char *cwd = cwd_get();
  // A directory that cannot be expressed in DOS form is sent as an empty string, still with
  // success.
  if (cvt_fname_to_dos(cvtMode, cwd, cwd, dos, 0) != 0) dos[0] = '\0';
  // The leading backslash is not sent: "\A\B" goes out as "A\B", and the root as an empty string.
  const char *text = dos[0] == '\\' ? dos + 1 : dos;
  size_t n = strlen(text);
  if (n >= QPX_TEXT_MAX) n = QPX_TEXT_MAX - 1;
  memcpy(qpx_text(reply), text, n);
  qpx_text(reply)[n] = 0;
  reply->t_cnt = static_cast<uint16_t>(n + 1);
  reply->f_size = 0;
  succeed(reply);
}

void qpx_chdir(const char *name, uint32_t lfnWord, qpx_packet *reply) {
  uint32_t cvtMode = cvt_mode_of(lfnWord);
  char path[NAME_PATH_BUF];
  if (cvt_fname_to_unix(cvtMode, name, path) != 0) {
    reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  if (cwd_set(path) != 0) {
    dos_error(&reply->res, REQ_CHDIR, path);
    return;
  }
  // This must follow cwd_set, whose result it reports, and precede the f_size assignment below,
  // because it sets f_size to 0.
  qpx_getwd(cvtMode, reply);
  if (cvtMode & FCVT_LFN) {
    const char *slash = strrchr(path, '/');
    // Only the last component is tested, so "/a.b/c" counts as having no dot.
    reply->f_size = strchr(slash != nullptr ? slash + 1 : path, '.') != nullptr ? CHDIR_LFN_DOT
                                                                                : CHDIR_LFN_PLAIN;
  }
}

void qpx_exit(uint16_t pid, qpx_packet *reply) {
  deldir_pid(pid);
  close_pid_files(pid);
  succeed(reply);
}

void qpx_chmod(const char *name, int mode, uint8_t attr, uint32_t lfnWord, qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  char path[NAME_PATH_BUF];
  if (cvt_fname_to_unix(cvt_mode_of(lfnWord), name, path) != 0) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  fromfunny(path, 0, "chmod");
  struct stat st;
  if (stat(path, &st) != 0) {
    dos_error(&reply->res, REQ_CHMOD, path);
    return;
  }
  // Mode 0 reads the attributes; any other value sets them from attr.
  if (mode == 0) {
    debug_printf("Getting attributes...\n");
    reply->attr = dos_attributes(&st, path);
    succeed(reply);
    return;
  }
  debug_printf("Changing attributes...\n");
  if (attr & (0x08 | DOS_ATTR_DIRECTORY)) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  mode_t perm = st.st_mode & 07777;
  // With read-only, 0644 becomes 0444, while a directory keeps its bits. Without it, 0444 and a
  // setting of 020 give 0664. Owner read is added in both cases.
  if (attr & DOS_ATTR_READONLY) {
    if (!S_ISDIR(st.st_mode)) perm &= ~static_cast<mode_t>(0222);
  } else {
    perm |= 0200 | chmod_w_bits(dir_of(path).c_str(), st.st_uid);
  }
  perm |= 0400;
  uint64_t dev = st.st_dev;
  if (chmod(path, perm) != 0) {
    dos_error(&reply->res, REQ_CHMOD, path);
    return;
  }
  // The attributes are stored by device and inode, so they follow the file and not its name.
  // Storing them after chmod means that a refused chmod leaves the earlier ones in place.
  if (!set_spec_attr(static_cast<uint32_t>(dev), static_cast<uint32_t>(dev >> 32),
                     static_cast<uint32_t>(st.st_ino), attr)) {
    errno = ENOMEM;
    dos_error(&reply->res, REQ_CHMOD, path);
    return;
  }
  succeed(reply);
}

void qpx_lock(int vDesc, int mode, uint16_t pid, uint32_t offset, uint32_t length, qpx_packet *reply) {
  int fd = swap_in(vDesc, 0);
  if (fd < 0) {
    reply->res = fd == -2 ? RESP_FILDES_INVALID : RESP_INVALID_FUNCTION;
    return;
  }
  if (lock_file(vDesc, pid, mode, offset, length) != 0) {
    // Lack of room and system failures are reported apart from a real conflict with another lock,
    // which is the default case.
    switch (rlockErr) {
      case RLERR_SYSTEM: case RLERR_NOSPACE: case RLERR_FULL_OPEN: case RLERR_FULL_FHDR:
      case RLERR_FULL_LOCK:
        reply->res = RESP_SHARING_BUFFER_EXCEEDED;
        break;
      default:
        reply->res = RESP_LOCK_VIOLATION;
    }
    return;
  }
  succeed(reply);
}
