/*
 * Opens, creates and closes host files for DOS clients and describes the result in the reply
 * packet. The open and create paths turn the DOS name into a host path, refuse unsuitable names,
 * and get a virtual descriptor from open_file() or create_file(). finish_open() then restores
 * remembered ownership and fills the reply. Helpers that are given the reply set its res before
 * they return false, so callers just return. Negative descriptors carry a DOS result code with its
 * sign reversed. Print slots link a create to the close that spools the file.
 */
#include "fs_open.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_print.h"
#include "fs_rw.h"
#include "fs_tmpfile.h"
#include "fs_wcache.h"
#include "fsio_monitor.h"
#include "names/dos_match.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "names/tunnel.h"
#include "request/dos_attr.h"
#include "request/dos_datetime.h"
#include "request/dos_error.h"
#include "request/print_slots.h"
#include "request/qpx_log.h"
#include "request/site_features.h"
#include "rlock/rlock.h"
#include "svcache.h"
#include "vdesc_table.h"
#include "vxllog.h"

namespace {

// Among the usual host file types only a regular file (0x8000) has none of these bits set; a
// directory (0x4000) has one. fill_reply() uses this to report mode 1 for regular files and 0 for
// others.
constexpr uint32_t HOST_TYPE_BITS = 0x7000;
constexpr char UNIQUE_PREFIX[] = "00";
constexpr int CREATE_PRINT = 1;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr int CLOSE_NORMAL = 0;
constexpr int CLOSE_PROCESS = 1;
constexpr int CLOSE_FLUSH = 2;

// Owner, group and mode that a remembered (tunnelled) name brings back.
struct tunnelled {
  // The other fields count only when this is true, and even then a mode of -1 means that there is
  // nothing to put back.
  bool have;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// The host name of a DOS name: a remembered long name, or the translation.
bool host_name(uint32_t cvtMode, const char *name, char *host, tunnelled *t, const char *who) {
  // The remembered name has priority. The translation runs only when there is none, and a false
  // result means that neither gave a host name.
  t->have = get_tunneling_name(cvtMode, name, host, &t->uid, &t->gid, &t->mode) != 0;
  if (dbgEnable & QPX_LOG_TUNNEL) debug_printf("%s: do_tunneling = %d\n", who, t->have ? 1 : 0);
  return t->have || cvt_fname_to_unix(cvtMode, name, host) == 0;
}

const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The remembered owner, group and mode go back onto the file.
void apply_tunnelled(const tunnelled &t, int fd, const char *path, struct stat *st, const char *who) {
  if (!t.have || t.mode == static_cast<mode_t>(-1)) return;
  if (dbgEnable & QPX_LOG_TUNNEL)
    debug_printf("%s: tunneling filename=%s, mode=0%o, owner=%d, group=%d\n", who, path,
                 static_cast<unsigned>(t.mode), static_cast<int>(t.uid), static_cast<int>(t.gid));
  // The owner is changed before the mode, because a change of owner can clear the set-user and
  // set-group bits. st follows only the calls that succeeded, so the reply describes the file as
  // it really is.
  if (fchown(fd, t.uid, t.gid) == 0) {
    st->st_uid = t.uid;
    st->st_gid = t.gid;
  }
  if (fchmod(fd, t.mode & 07777) == 0) st->st_mode = (st->st_mode & S_IFMT) | (t.mode & 07777);
}

// A name that a create may make: without wildcards, which the lookup would
// match against existing entries and so create in, or truncate, whichever
// entry came first. false with res set.
bool name_to_make(const char *dos, qpx_packet *reply) {
  // The directory part is tested first, so a wildcard there gives path not found even if the last
  // name has one too.
  if (dos_dir_has_wildcard(dos)) reply->res = RESP_PATH_NOT_FOUND;
  else if (has_dos_wildcard(dos)) reply->res = RESP_FILE_NOT_FOUND;
  else return true;
  debug_printf("create: ERR wildcard in %s\n", dos);
  return false;
}

// The host descriptor and status of a new entry; false with res set.
bool opened_status(int vDesc, int *fd, struct stat *st, uint8_t req, qpx_packet *reply) {
  *fd = swap_in(vDesc, 0);
  if (*fd < 0) {
    // swap_in() gives -2 for a descriptor that is not valid; other negative values are reported as
    // access denied.
    reply->res = *fd == -2 ? RESP_FILDES_INVALID : RESP_ACCESS_DENIED;
    return false;
  }
  if (fstat(*fd, st) != 0) {
    dos_error(&reply->res, req, nullptr);
    return false;
  }
  return true;
}

void fill_reply(int vDesc, const struct stat *st, const char *path, qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
  reply->fdsc = static_cast<uint16_t>(vDesc);
  reply->inode = static_cast<uint16_t>(st->st_ino);
  reply->f_size = static_cast<uint32_t>(st->st_size);
  reply->attr = dos_attributes(st, path);
  // The time comes through the descriptor rather than from st. It is turned into local time, as
  // DOS dates carry no time zone.
  time_t mtime = file_mtime(vDesc);
  struct tm local;
  localtime_r(&mtime, &local);
  reply->date = TmToDosDate(&local);
  reply->time = TmToDosTime(&local);
  reply->mode = (st->st_mode & HOST_TYPE_BITS) == 0 ? 1 : 0;
  cache_ctrl(path, st, reply);
}

// Finishes an open or create that gave vDesc; false with res set.
bool finish_open(int vDesc, const char *path, const tunnelled &t, uint8_t req, qpx_packet *reply,
                 const char *who) {
  int fd;
  struct stat st;
  if (!opened_status(vDesc, &fd, &st, req, reply)) return false;
  // This must come before fill_reply(), which takes the attributes from the st that is updated
  // here.
  apply_tunnelled(t, fd, path, &st, who);
  fill_reply(vDesc, &st, path, reply);
  return true;
}

// The name of a unique file: in the named directory when it is writable, else
// in the private directory with a record of the DOS directory. The DOS name
// of the file goes into dos_name.
bool unique_name(const char *dos_dir, char *host, char *dos_name, size_t dos_size, uint8_t req,
                 qpx_packet *reply) {
  // host comes in as the directory and leaves as the full path of the new file. An empty directory
  // stands for the root.
  std::string dir = host[0] == '\0' ? "/" : host;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  // Only a lack of write permission or a read-only file system leads to the private directory.
  // With any other failure, such as a missing directory, the named one is kept and making the file
  // there reports the error.
  bool redirect = access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
  struct stat dst = {};
  // The inode and device of the named directory are needed for the record that later leads its DOS
  // name to the private file.
  if (redirect && stat(dir.c_str(), &dst) != 0) {
    dos_error(&reply->res, req, dir.c_str());
    return false;
  }
  const char *where = redirect ? private_tmp_dir() : dir.c_str();
  char name[NAME_BUF];
  if (where == nullptr || make_unique_file(where, UNIQUE_PREFIX, name, sizeof name) != 0) {
    dos_error(&reply->res, req, dir.c_str());
    return false;
  }
  // dir already ends in a separator, while the private directory gets one here.
  std::string path = std::string(where) + (redirect ? "/" : "") + name;
  std::string dos = dos_dir;
  if (!dos.empty() && dos.back() != '\\' && dos.back() != '/') dos += '\\';
  dos += name;
  // Both lengths are tested before either copy. The comparison with >= keeps one byte for the NUL.
  if (path.size() >= NAME_PATH_BUF || dos.size() >= dos_size) {
    reply->res = RESP_PATH_NOT_FOUND;
    return false;
  }
  memcpy(host, path.c_str(), path.size() + 1);
  memcpy(dos_name, dos.c_str(), dos.size() + 1);
  // A record that cannot be stored is only logged; the create still succeeds and the client gets
  // its name.
  if (redirect && !add_redirected_tmp(static_cast<uint32_t>(dst.st_ino),
                                      static_cast<uint32_t>(dst.st_dev), name))
    debug_printf("qpx_create: no memory to record %s\n", name);
  return true;
}

// Host file name of a redirected temporary file that the DOS name means.
void redirect_tmp(uint32_t cvtMode, const char *name, char *host) {
  const tmp_redirect *r = find_redirected_tmp(cvtMode, name, nullptr);
  // Without a record, host keeps the translated path.
  if (r != nullptr) private_tmp_path(r->name, host, NAME_PATH_BUF);
}

// The directory part of a host path, examined.
bool examine(const char *host, struct stat *st, uint8_t req, qpx_packet *reply) {
  if (stat(host, st) == 0) return true;
  dos_error(&reply->res, req, host);
  return false;
}

}  // namespace

// Tells a missing file from a missing directory. For /a/b it looks at /a: if that cannot be
// examined, the answer is path not found, otherwise file not found. A name directly under the root
// is always file not found, and a null or empty path is path not found.
int not_found_error(const char *path) {
  debug_printf("not_found_error called for %s\n", path != nullptr ? path : "(null)");
  int result = RESP_FILE_NOT_FOUND;
  const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (path == nullptr || path[0] == '\0') {
    result = RESP_PATH_NOT_FOUND;
  } else if (slash != nullptr && slash != path) {
    char dir[NAME_PATH_BUF];
    snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    struct stat st;
    if (stat(dir, &st) != 0) result = RESP_PATH_NOT_FOUND;
  }
  debug_printf("not_found_error returning %d\n", result);
  return result;
}

void qpx_open(const char *name, int mode, int attr, int pid, qpx_packet *reply, uint8_t req,
              uint32_t lfnWord) {
  // Only NEW_OPEN has a word that chooses the name form; other requests use 8.3 names.
  uint32_t cvtMode = req == REQ_NEW_OPEN ? cvt_mode_of(lfnWord) : FCVT_8_3;
  // The low four bits are the access and bits 4 to 6 the sharing mode: 0x42 gives access 2 and
  // share 4.
  int access = mode & 0x0F, share = (mode & 0x70) >> 4;
  char host[NAME_PATH_BUF];
  tunnelled t;
  if (!host_name(cvtMode, name, host, &t, "qpx_open")) {
    reply->res = RESP_FILE_NOT_FOUND;
    return;
  }
  redirect_tmp(cvtMode, name, host);
  if (access == 0) fromfunny(host, 0, "open");
  // Pipes skip the wildcard and directory checks, which are meant for names in the file system.
  if (is_pipe_name(host)) {
    if (!pipe_path(host)) {
      reply->res = RESP_FILE_NOT_FOUND;
      return;
    }
  } else {
    if (has_dos_wildcard(last_component(host))) {
      debug_printf("qpx_open: ERR wildcard file %s\n", host);
      reply->res = RESP_FILE_NOT_FOUND;
      return;
    }
    struct stat st;
    if (!examine(host, &st, req, reply)) return;
    // A directory is opened only for a client that asks for one with the attribute bit.
    if (S_ISDIR(st.st_mode) && !(attr & DOS_ATTR_DIRECTORY)) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
  }
  int v = open_file(host, access, share, pid, req, 0);
  if (v < 0) {
    reply->res = static_cast<uint8_t>(-v);
    return;
  }
  finish_open(v, host, t, req, reply, "qpx_open");
}

void qpx_create(const char *name, int createMode, int attr, int pid, qpx_packet *reply,
                uint8_t req, uint32_t lfnWord) {
  uint32_t cvtMode = cvt_mode_of(lfnWord);
  if (!name_to_make(name, reply)) return;
  char host[NAME_PATH_BUF];
  tunnelled t;
  if (!host_name(cvtMode, name, host, &t, "qpx_create")) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  if (has_dos_wildcard(host)) {
    reply->res = RESP_FILE_NOT_FOUND;
    return;
  }
  // The directory attribute is refused for every kind of create, the volume attribute only for
  // unique files.
  if ((attr & DOS_ATTR_DIRECTORY) || (createMode == CREATE_MODE_UNIQUE && (attr & ATTR_VOLUME))) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  bool temporary = false;
  // -1 means that this is no print file. From the time a slot is taken, a failure below must also
  // free it.
  int slot = -1;
  char dos_name[NAME_PATH_BUF] = "";
  if (createMode == CREATE_PRINT) {
    slot = open_print_slot(host, NAME_PATH_BUF, &reply->res);
    if (slot < 0) return;
    temporary = true;
  } else if (createMode == CREATE_MODE_UNIQUE) {
    if (!unique_name(name, host, dos_name, sizeof dos_name, req, reply)) return;
  } else if (is_pipe_name(host)) {
    if (!pipe_path(host)) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
    temporary = true;
  } else {
    redirect_tmp(cvtMode, name, host);
  }
  reply->t_cnt = 0;
  struct stat st;
  // lstat() does not follow links, so a symbolic link whose target is missing also counts as an
  // existing name.
  if (createMode == CREATE_MODE_NEW && lstat(host, &st) == 0) {
    reply->res = RESP_FILE_EXISTS;
    return;
  }
  int v = create_file(host, O_RDWR, pid, temporary ? 1 : 0, attr, createMode);
  if (v < 0) {
    if (slot >= 0) free_print_slot(slot);
    reply->res = static_cast<uint8_t>(-v);
    return;
  }
  if (!finish_open(v, host, t, req, reply, "qpx_create")) {
    if (slot >= 0) {
      close_file(v, 0);
      free_print_slot(slot);
    }
    return;
  }
  // qpx_close() looks up the slot by this descriptor to know that the file has to be spooled.
  if (slot >= 0) print_slots[slot].desc = v;
  if (createMode == CREATE_MODE_UNIQUE) {
    // The client did not choose this name, so it is sent back with its NUL. Other creates keep the
    // count of 0 set above.
    size_t len = strlen(dos_name) + 1;
    memcpy(qpx_text(reply), dos_name, len);
    reply->t_cnt = static_cast<uint16_t>(len);
  }
  reply->offset = vfCache[v].position;
}

void qpx_opencreate(const char *name, int mode, int attr, int pid, qpx_packet *reply, uint8_t req,
                    uint32_t extAttr, int action) {
  uint32_t cvtMode = cvt_mode_of(extAttr);
  int access = mode & 0x0F, share = (mode & 0x70) >> 4;
  // Access 3 is handled as read-only, so the flags given to open_file() hold 0, 1 or 2 in the
  // access bits.
  if (access == 3) access = 0;
  debug_printf("openmode=0x%x sharemode=0x%x, lfnMode=0x%x, cvtMode=0x%x\n", access, share,
               static_cast<unsigned>(extAttr), static_cast<unsigned>(cvtMode));
  // Open flags and the action taken, by the action word.
  struct action_row {
    int action;
    int if_exists;   // open flags; -1: FILE_EXISTS
    int exists_result;
    int if_missing;  // -1: not found
  };
  // Action 17, for example, opens an existing file with result 1 and creates a missing one. Action
  // 18 truncates an existing file with result 3, and action 16 refuses it. Actions 1 and 2 never
  // create.
  static const action_row rows[] = {
      {1, 0, 1, -1},
      {2, O_TRUNC, 3, -1},
      {16, -1, 0, O_CREAT | O_EXCL},
      {17, O_CREAT, 1, O_CREAT},
      {18, O_CREAT | O_TRUNC, 3, O_CREAT | O_TRUNC},
  };
  const action_row *row = nullptr;
  for (const action_row &r : rows)
    if (r.action == action) row = &r;
  if (row == nullptr) {
    reply->res = RESP_INVALID_FUNCTION;
    return;
  }
  // An action that may create or truncate makes the name; a plain open looks it up.
  if ((row->if_missing >= 0 || (row->if_exists & O_TRUNC)) && !name_to_make(name, reply)) return;
  char host[NAME_PATH_BUF];
  tunnelled t;
  if (!host_name(cvtMode, name, host, &t, "qpx_opencreate")) {
    reply->res = RESP_FILE_NOT_FOUND;
    return;
  }
  if (access == 0) fromfunny(host, 0, "open");
  struct stat st;
  // This is looked up before the open, because afterwards a created file could not be told from
  // one that was there. The answer selects the flags and later the action result.
  bool exists = stat(host, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  int flags = exists ? row->if_exists : row->if_missing;
  if (flags < 0) {
    reply->res = static_cast<uint8_t>(exists ? RESP_FILE_EXISTS : not_found_error(host));
    return;
  }
  int v = open_file(host, access | flags, share, pid, req, attr);
  if (v < 0) {
    reply->res = static_cast<uint8_t>(-v);
    // A denied open may really come from a missing directory, so the path is examined again and
    // the more exact result replaces the first.
    if (reply->res == RESP_ACCESS_DENIED && not_found_error(host) == RESP_PATH_NOT_FOUND)
      reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  if (!finish_open(v, host, t, req, reply, "qpx_opencreate")) return;
  // 2 tells the client that the file was created; an existing file gives 1 when opened and 3 when
  // truncated.
  reply->b_cnt = static_cast<uint16_t>(exists ? row->exists_result : 2);
}

// OLD_CLOSE of a written file: the file ends at the size the client gives.
static bool set_close_size(int vDesc, uint32_t size, int inum, uint8_t req, qpx_packet *reply) {
  int fd = swap_in(vDesc, inum);
  // Cached writes of this file must reach the host first, otherwise fstat() would give a size
  // without them.
  if (fd < 0 || (cacheOwner() == fd && !cacheFlush())) {
    reply->res = RESP_FILDES_INVALID;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    dos_error(&reply->res, req, nullptr);
    return false;
  }
  uint32_t have = static_cast<uint32_t>(st.st_size);
  if (have > size && !vdesc_truncate(size, vDesc)) {
    reply->res = RESP_FILDES_INVALID;
    return false;
  }
  // The file grows by one NUL byte written at its new last position. From 100 to 500 bytes, the
  // byte goes to offset 499 and the gap reads as zeros. size is at least 1 here, so size - 1
  // cannot wrap.
  if (have < size) {
    vfEntry &e = vfCache[vDesc];
    if (lseek(fd, static_cast<off_t>(size - 1), SEEK_SET) < 0) {
      dos_error(&reply->res, req, nullptr);
      return false;
    }
    // The stored position follows the host file offset at both steps, size - 1 after the seek and
    // size after the write.
    e.position = size - 1;
    int n;
    do n = static_cast<int>(write(fd, "", 1));
    while (n < 0 && errno == EINTR);
    if (n != 1) {
      // A write that returns 0 sets no errno, so one is supplied for dos_error() to translate.
      if (n == 0) errno = ENOSPC;
      dos_error(&reply->res, req, nullptr);
      return false;
    }
    e.position++;
  }
  return true;
}

void qpx_close(int vDesc, uint32_t size, int inum, int mode, int t_cnt, const char *text,
               qpx_packet *reply, uint8_t req, int pid) {
  int slot = print_slot_index(vDesc);
  uint8_t spool_res = RESP_SUCCESS;
  if (slot >= 0) {
    debug_printf("Spooling the print file. (printx = %d)\n", slot);
    // The spooler works on the file itself, so bytes still in the write cache have to be flushed
    // before it starts.
    if (vfCache != nullptr && vDesc < vfCacheSize && cacheOwner() == vfCache[vDesc].uDesc) cacheFlush();
    if (spool_print_file(slot, mode, t_cnt, text) != 0) {
      debug_printf("\nError spooling print file.\n");
      // A spooling failure does not stop the close. It is kept and reported at the end, where an
      // error of the close itself has priority.
      spool_res = RESP_FILDES_INVALID;
    }
    free_print_slot(slot);
  }
  // Only an old-style close of a file that was written sets the size. If that fails, the function
  // returns before the descriptor is closed.
  if (req == REQ_OLD_CLOSE && is_written(vDesc) && !set_close_size(vDesc, size, inum, req, reply))
    return;
  reply->xmitCode = QPX_XMIT_NEW;
  // With the WIN4 feature, a mode other than normal leaves the descriptor open: mode 1 removes the
  // open locks of one process, mode 2 just reports success, and other modes are refused.
  if (req == REQ_NEW_CLOSE && (bridge_ver_flags & QPX_FEAT_WIN4) && mode != CLOSE_NORMAL) {
    if (mode == CLOSE_PROCESS) {
      debug_printf("PROC CLOSE\n");
      if (vDesc < 0 || vDesc >= vfCacheSize || vfCache == nullptr) {
        debug_printf("Bad descriptor (max %d)\n", vfCacheSize);
        reply->res = RESP_FILDES_INVALID;
        return;
      }
      const vfEntry &e = vfCache[vDesc];
      reply->res = rmvOpenLocks(e.openIndex, pid, static_cast<int>(e.hostLock)) < 0
                       ? RESP_FILDES_INVALID : RESP_SUCCESS;
    } else if (mode == CLOSE_FLUSH) {
      debug_printf("FLUSH ONLY (no effect)\n");
      reply->res = RESP_SUCCESS;
    } else {
      debug_printf("Unsupported close type %d\n", mode);
      reply->res = RESP_FILDES_INVALID;
    }
    return;
  }
  int r = close_file(vDesc, req == REQ_OLD_CLOSE ? inum : 0);
  // As with swap_in(), -2 means an invalid descriptor; other negative values are DOS result codes
  // with the sign reversed.
  if (r == -2) reply->res = RESP_FILDES_INVALID;
  else if (r < 0) reply->res = static_cast<uint8_t>(-r);
  else reply->res = spool_res;
}
