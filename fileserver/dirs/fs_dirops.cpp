/*
 * Carries out a DOS client's requests to delete, rename, make and remove directories, and seek, on
 * the host's files, and puts a DOS result code in the reply packet. A request's name is first
 * turned into a host path; wildcard requests read the host directory and match the DOS form of its
 * entries. Redirected temporary files live in a private directory and are looked up beside the
 * ordinary ones. Before a file is deleted or renamed, an exclusive trial open asks the sharing
 * tables whether it is in use. After the host call, the name maps and attribute records that the
 * operation touched are brought up to date.
 */
#include "fs_dirops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fsdir_monitor.h"
#include "io/fs_rw.h"
#include "io/fs_tmpfile.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "kcs.h"
#include "names/dos_match.h"
#include "names/name_map.h"
#include "names/name_nls.h"
#include "names/name_xlate.h"
#include "names/tunnel.h"
#include "request/dos_attr.h"
#include "request/dos_error.h"
#include "request/monitor_services.h"
#include "request/server_util.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint32_t LFN_LABEL_BIT = 0x8;
constexpr int SHARE_DENY_ALL = 1;
constexpr size_t COPY_CHUNK = 65536;

// Exactly "1" switches a setting on; an unset variable, "yes" or "01" leaves it off. The
// environment is read at each call.
bool setting_is_1(const char *name) {
  const char *v = getenv(name);
  return v != nullptr && strcmp(v, "1") == 0;
}

// Directory part ("." when none, "/" for the root) and last component.
void split(const std::string &path, std::string *dir, std::string *leaf) {
  // "/a/b" gives "/a" and "b", "/b" gives "/" and "b". A path without a slash gets the directory
  // from cwd_get().
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = cwd_get();
    *leaf = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *leaf = path.substr(slash + 1);
  }
}

// The DOS path up to its last separator; "\\" for a name in the root.
std::string dos_dir_of(const char *dos) {
  // "\DIR\*.TXT" gives "\DIR", while "*.TXT" gives an empty string, which host_dir_of takes as the
  // current directory.
  const char *sep = strrchr(dos, '\\');
  if (sep == nullptr) return "";
  if (sep == dos) return "\\";
  return std::string(dos, static_cast<size_t>(sep - dos));
}

// Host directory of the DOS path's directory part, translated and unmapped.
bool host_dir_of(uint32_t cvtMode, const char *dos, std::string *dir) {
  std::string d = dos_dir_of(dos);
  if (d.empty()) {
    *dir = cwd_get();
    return true;
  }
  char host[NAME_PATH_BUF];
  // On failure *dir is left as the caller had it.
  if (cvt_fname_to_unix(cvtMode, d.c_str(), host) != 0) return false;
  *dir = host;
  return true;
}

std::string last_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Drops flags such as FCVT_NO_DUPS and FCVT_KEEP_CASE, so that dos_match is told just which name
// form to compare.
uint32_t match_mode(uint32_t cvtMode) { return cvtMode & (FCVT_8_3 | FCVT_LFN); }

// The DOS form of a directory entry matches the pattern (with a long-name
// mode also its 8.3 form); *form gets the form that matched.
bool entry_matches(uint32_t cvtMode, const std::string &dir, const char *name, uint32_t ino,
                   const char *pattern, std::string *form, const char *log) {
  // mapdirent works in place: the host name goes in and its DOS form comes out of the same buffer.
  char mapped[NAME_PATH_BUF];
  snprintf(mapped, sizeof mapped, "%s", name);
  mapdirent(cvtMode, dir.c_str(), mapped, sizeof mapped, ino);
  if (log != nullptr) debug_printf("%s: consider %s\n", log, mapped);
  if (dos_match(mapped, pattern, match_mode(cvtMode))) {
    *form = mapped;
    return true;
  }
  if (!(cvtMode & FCVT_LFN)) return false;
  // The first mapping overwrote the buffer, so the second try starts again from the host name.
  snprintf(mapped, sizeof mapped, "%s", name);
  mapdirent(FCVT_8_3, dir.c_str(), mapped, sizeof mapped, ino);
  if (log != nullptr) debug_printf("%s: (re)consider %s\n", log, mapped);
  if (!dos_match(mapped, pattern, FCVT_8_3)) return false;
  *form = mapped;
  return true;
}

// Refuses when three things hold together: the mode uses 8.3 names, QPX_NO_MAP_DEL is 1, and
// parse_unique recognises the form as a generated name.
bool mapped_name_refused(uint32_t cvtMode, const char *form) {
  uint32_t number;
  if (!(cvtMode & FCVT_8_3) || !setting_is_1("QPX_NO_MAP_DEL") || !parse_unique(form, &number))
    return false;
  debug_printf("No permission to deleted a mapped name\n");
  return true;
}

// The exclusive trial open that the sharing tables refuse while the file is
// open anywhere; false with res set.
bool trial_open(const char *path, uint16_t pid, uint8_t req, qpx_packet *reply) {
  int v = open_file(path, O_RDONLY, SHARE_DENY_ALL, pid, req, 0);
  if (v < 0) {
    // open_file returns a DOS result code negated, so -v goes straight into the reply.
    reply->res = static_cast<uint8_t>(-v);
    return false;
  }
  close_file(v, 0);
  return true;
}

// Special attributes are filed under device and inode, the device split in two halves: 0x100000802
// gives hi 1 and lo 0x802. The key survives a rename within a file system but not a copy to
// another one.
void spec_attr_key(const struct stat &st, uint32_t *lo, uint32_t *hi, uint32_t *ino) {
  uint64_t dev = st.st_dev;
  *lo = static_cast<uint32_t>(dev);
  *hi = static_cast<uint32_t>(dev >> 32);
  *ino = static_cast<uint32_t>(st.st_ino);
}

// Copies a plain file to a new name on another file system; the new name is
// made with O_EXCL, so nothing is overwritten.
bool copy_across(const char *source, const char *target, const struct stat &st) {
  // With O_NOFOLLOW a source that is a symbolic link fails here instead of having its target
  // copied.
  int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> buf(COPY_CHUNK);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    // A signal can interrupt a read before any data arrives; that is no error and the read is
    // repeated. Otherwise 0 is the end of the file and a negative value a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than offered, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // Set after the last write, which would otherwise move the modification time to now.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  // Some file systems report a failed write as late as close, so its result counts before the
  // source is given up.
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) {
    // A partial copy is taken away again and the source stays whole.
    unlink(target);
    return false;
  }
  return unlink(source) == 0;
}

// One planned rename. Both names are bare leaves: target belongs to the target directory, source
// to the source directory or, when redirect is set, to the private temporary directory.
struct rename_pair {
  std::string source, target;
  tmp_redirect *redirect;  // the source is this redirected temporary file
};

// Every redirected temporary file that the DOS name or pattern means.
std::vector<tmp_redirect *> redirects_of(uint32_t cvtMode, const char *dos) {
  std::vector<tmp_redirect *> found;
  // A null start argument begins the search afresh, so the loop must end at the last record
  // instead of passing its null next pointer. The records are gathered before use because
  // delete_redirected drops them from the list that is being walked.
  for (tmp_redirect *r = find_redirected_tmp(cvtMode, dos, nullptr); r != nullptr;
       r = r->next != nullptr ? find_redirected_tmp(cvtMode, dos, r->next) : nullptr)
    found.push_back(r);
  return found;
}

// Removes a redirected temporary file from the private directory and, when
// it is gone, forgets its record; 1 when removed.
int delete_redirected(tmp_redirect *r, uint16_t pid, uint8_t req, qpx_packet *reply) {
  // The file goes first and the record second: if the delete fails, the record still leads to the
  // file and the reply holds the reason.
  char path[NAME_PATH_BUF];
  if (!private_tmp_path(r->name, path, sizeof path) || !delete_common(path, pid, req, reply)) return 0;
  drop_redirected_tmp(r);
  return 1;
}

}  // namespace

// Deletes one plain file by host path and returns 1 when it is gone, 0 otherwise. The stat comes
// first because its device and inode are needed after the unlink to clear the records.
int delete_common(const char *path, uint16_t pid, uint8_t req, qpx_packet *reply) {
  debug_printf("delete_common(%s, %d, %d, %lx)\n", path, pid, req,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reply)));
  struct stat st;
  if (stat(path, &st) != 0) {
    dos_error(&reply->res, req, path);
    return 0;
  }
  // The reply is not touched here, so a caller's preset result, "file not found" in qpx_delete,
  // stands for directories and devices.
  if (!S_ISREG(st.st_mode)) return 0;
  // unlink asks for write permission on the directory, not on the file, so a read-only file has to
  // be refused by hand. errno is set because dos_error takes the reason from it.
  if (access(path, W_OK) != 0 && geteuid() != 0) {
    errno = EACCES;
    dos_error(&reply->res, req, path);
    return 0;
  }
  if (!trial_open(path, pid, req, reply)) return 0;
  if (unlink(path) != 0) {
    dos_error(&reply->res, req, path);
    return 0;
  }
  // The host can give the freed inode number to a new file, which would inherit the old special
  // attributes if they stayed on record.
  unmap_link_on_remove(path);
  del_fname(path);
  uint32_t lo, hi, ino;
  spec_attr_key(st, &lo, &hi, &ino);
  remove_spec_attr(lo, hi, ino);
  svcache_delete(path, &st);
  return 1;
}

// Deletes one name or all matches of a wildcard in the last component. Single failures do not stop
// a wildcard delete: one removed file is enough for success, otherwise the last result set
// remains.
void qpx_delete(const char *name, uint8_t attr, uint16_t pid, qpx_packet *reply, uint8_t req,
                uint32_t lfnWord) {
  // This is the answer when nothing matches, as the loop below sets no result of its own.
  reply->res = RESP_FILE_NOT_FOUND;
  debug_printf("qpx_delete: V_USE_WIN4 %s\n", client_has_win4() ? "Yes" : "No");
  if (client_has_win4() && (lfnWord & LFN_LABEL_BIT)) {
    attr = ATTR_VOLUME;
    debug_printf("qpx_delete: LFN Label: dos_fname %s, lfnMode = %x\n", name, lfnWord);
  }
  // Compared as a whole, not as a bit: 0x08 is refused as a label, 0x28 goes on as a file delete.
  if (attr == ATTR_VOLUME) {
    debug_printf("qpx_delete: ACCESS_DENIED on label deletion\n");
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  uint32_t cvtMode = cvt_mode_of(lfnWord);
  if (!setting_is_1("QPX_ALLOW_DUP_DEL")) {
    debug_printf("Protecting against duplicate \"unmapped\" names\n");
    cvtMode |= FCVT_NO_DUPS;
  }
  char plain[NAME_PATH_BUF];
  // Converted without a name lookup, so the last component keeps its wildcards for matching; the
  // single-name branch converts again with the real mode.
  if (cvt_fname_to_unix(FCVT_NONE, name, plain) != 0) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  bool hidden = (attr & DOS_ATTR_HIDDEN) != 0;
  int removed = 0;
  std::string pattern = last_of(plain);
  if (has_dos_wildcard(pattern.c_str())) {
    // These files are in the private directory, so the directory scan below would not find them.
    for (tmp_redirect *r : redirects_of(cvtMode, name)) removed += delete_redirected(r, pid, req, reply);
    std::string dir;
    DIR *d = host_dir_of(cvtMode, name, &dir) ? opendir(dir.c_str()) : nullptr;
    if (d == nullptr) {
      debug_printf("qpx_delete:  can't open directory %s\n", dir.c_str());
      // Redirected files may already have been removed, and then the request has succeeded even
      // without a readable directory.
      if (removed == 0) reply->res = RESP_PATH_NOT_FOUND;
      else {
        reply->res = RESP_SUCCESS;
        reply->xmitCode = QPX_XMIT_NEW;
      }
      return;
    }
    while (struct dirent *e = readdir(d)) {
      const char *n = e->d_name;
      // Dot files take part when the client asks for hidden files, but ".", ".." and names
      // beginning with MAPPED_DIR are passed over in either case.
      if (n[0] == '.' && (!hidden || strcmp(n, ".") == 0 || strcmp(n, "..") == 0 ||
                          strncmp(n, MAPPED_DIR, strlen(MAPPED_DIR)) == 0))
        continue;
      std::string form;
      if (!entry_matches(cvtMode, dir, n, static_cast<uint32_t>(e->d_ino), pattern.c_str(), &form,
                         "qpx_delete") ||
          mapped_name_refused(cvtMode, form.c_str()))
        continue;
      removed += delete_common((dir + "/" + n).c_str(), pid, req, reply);
    }
    closedir(d);
  } else {
    // A single refused name is answered with "access denied", whereas the wildcard scan skips such
    // names silently.
    if (mapped_name_refused(cvtMode, pattern.c_str())) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
    char host[NAME_PATH_BUF];
    if (cvt_fname_to_unix(cvtMode, name, host) != 0) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
    // A redirected temporary file takes precedence over a host file of the same name.
    tmp_redirect *r = find_redirected_tmp(cvtMode, name, nullptr);
    if (r != nullptr) {
      removed = delete_redirected(r, pid, req, reply);
    } else {
      if (is_pipe_name(host) && !pipe_path(host)) {
        reply->res = RESP_FILE_NOT_FOUND;
        return;
      }
      // Must come before the delete: it notes the host name while the file still exists, for a
      // later rename to the same DOS name to pick up through get_tunneling_name.
      set_tunneling_name(cvtMode, name, host);
      removed = delete_common(host, pid, req, reply);
    }
  }
  if (removed > 0) {
    reply->res = RESP_SUCCESS;
    reply->xmitCode = QPX_XMIT_NEW;
  }
}

// Builds a new name from a source name and a DOS pattern, base and extension apart, split at the
// first dot. "REPORT.TXT" with "*.BAK" gives "REPORT.BAK"; "abc.txt" with "x?z.*" gives "xbz.txt".
// The result can be as long as both inputs together, so the caller's buffer must hold that.
void rename_pattern(const char *source, const char *pattern, char *result) {
  const char *s = source, *p = pattern;
  char *o = result;
  while (*s != '\0' && *s != '.') {
    // A pattern that ends inside the base ends the result too: "abc.txt" with "x" gives "x".
    if (*p == '\0') {
      *o = '\0';
      return;
    }
    // The star takes the rest of the base, and pattern characters between it and the dot are
    // ignored.
    if (*p == '*') {
      while (*s != '\0' && *s != '.') *o++ = *s++;
      while (*p != '\0' && *p != '.') p++;
    } else if (*p == '.') {
      while (*s != '\0' && *s != '.') s++;
    } else if (*p == '?') {
      *o++ = *s++;
      p++;
    } else {
      *o++ = *p++;
      s++;
    }
  }
  // The source's base ran out first. Literal characters left in the pattern's base are still
  // added, "ab.txt" with "wxyz.c" giving "wxyz.c", while wildcards have nothing to stand for.
  if (*s == '.') {
    while (*p != '\0' && *p != '.') {
      if (*p == '?' || *p == '*') {
        while (*p != '\0' && *p != '.') p++;
        break;
      }
      *o++ = *p++;
    }
    // Without a dot in the pattern the extension is dropped: "ab.txt" with "*" gives "ab".
    if (*p == '\0') {
      *o = '\0';
      return;
    }
  }
  if (*p != '\0') {
    if (*s == '.') s++;
    if (*p == '.') *o++ = *p++;
    for (; *p != '\0'; p++) {
      // Here the star copies everything left, further dots included, so "a.b.c" with "*.*" stays
      // "a.b.c".
      if (*p == '*') {
        while (*s != '\0') *o++ = *s++;
        break;
      }
      if (*p == '?') {
        if (*s != '\0') *o++ = *s;
      } else {
        *o++ = *p;
      }
      // A literal also uses up a source character, which keeps "?" in step: "a.txt" with "*.b?k"
      // gives "a.bxk".
      if (*s != '\0') s++;
    }
  }
  *o = '\0';
}

// Moves a file without replacing an existing name. Returns 0 when done, 2 when refused by
// permission or an existing target, 1 for other failures; qpx_rename turns 2 into "access denied"
// and 1 into "file not found".
int rename_file(const char *source, const char *target) {
  debug_printf("Rename %s to %s\n", source, target);
  if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EACCES || err == EPERM || err == EROFS || err == EEXIST) return 2;
  // The file system or the kernel does not know RENAME_NOREPLACE. Other errors, such as EXDEV for
  // another file system, go straight to the copy.
  if (err == EINVAL || err == ENOSYS) {
    // No atomic form here: link and unlink never replace a name either.
    if (link(source, target) == 0) return unlink(source) == 0 ? 0 : 1;
    err = errno;
    if (err == EEXIST || err == EACCES || err == EPERM || err == EROFS) return 2;
  }
  debug_printf("Rename failed, use %s\n", "copy");
  struct stat st;
  if (stat(source, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  uint32_t lo, hi, ino;
  spec_attr_key(st, &lo, &hi, &ino);
  // Read before the copy, because the copy has a new device and inode and the source's key is no
  // longer obtainable once it is unlinked.
  uint8_t spec = get_spec_attr(lo, hi, ino);
  if (!copy_across(source, target, st)) return errno == EEXIST ? 2 : 1;
  remove_spec_attr(lo, hi, ino);
  struct stat moved;
  if (spec != 0 && stat(target, &moved) == 0) {
    spec_attr_key(moved, &lo, &hi, &ino);
    set_spec_attr(lo, hi, ino, spec);
  }
  return 0;
}

// Works in two stages: first the list of pairs is built and checked for clashes, then the pairs
// are renamed in order. A failure in the second stage ends the request, and pairs already renamed
// stay renamed.
void qpx_rename(const char *source, const char *target, uint8_t req, int mode, qpx_packet *reply,
                uint16_t pid, uint32_t sourceLfn, uint32_t targetLfn) {
  reply->xmitCode = QPX_XMIT_NEW;
  uint32_t srcMode = mode == 1 ? FCVT_NONE : FCVT_8_3, tgtMode = srcMode;
  // Long-name modes apply just to the new rename request from a Win4 client; other requests keep
  // the mode chosen from the mode argument.
  if (client_has_win4() && req == REQ_RENAME_NEW) {
    srcMode = cvt_mode_of(sourceLfn);
    tgtMode = cvt_mode_of(targetLfn);
  }
  char plain[NAME_PATH_BUF], host[NAME_PATH_BUF];
  // The target's directory is where files are moved to, not a lookup.
  if (dos_dir_has_wildcard(target) || cvt_fname_to_unix(FCVT_NONE, source, plain) != 0) {
    reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  std::string srcDir, srcLeaf, tgtDir, tgtLeaf;
  bool pattern = has_dos_wildcard(last_of(plain).c_str());
  bool tunneled = false;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t tmode = static_cast<mode_t>(-1);
  if (pattern) {
    if (srcMode == FCVT_NONE || req == REQ_RENAME_NEW) {
      reply->res = RESP_PATH_NOT_FOUND;
      return;
    }
    char tplain[NAME_PATH_BUF];
    if (cvt_fname_to_unix(FCVT_NONE, target, tplain) != 0 || !host_dir_of(srcMode, source, &srcDir) ||
        !host_dir_of(tgtMode, target, &tgtDir)) {
      reply->res = RESP_PATH_NOT_FOUND;
      return;
    }
    srcLeaf = last_of(plain);
    tgtLeaf = last_of(tplain);
  } else {
    if (cvt_fname_to_unix(srcMode, source, host) != 0) {
      reply->res = RESP_FILE_NOT_FOUND;
      return;
    }
    set_tunneling_name(srcMode, source, host);
    split(host, &srcDir, &srcLeaf);
    char thost[NAME_PATH_BUF];
    // When a remembered host name exists for the target, it is used in place of a translation, and
    // owner, group and mode come with it.
    tunneled = get_tunneling_name(tgtMode, target, thost, &uid, &gid, &tmode) == 1;
    debug_printf("qpx_rename: do_tunneling = %d\n", tunneled ? 1 : 0);
    if (!tunneled && cvt_fname_to_unix(tgtMode, target, thost) != 0) {
      reply->res = RESP_PATH_NOT_FOUND;
      return;
    }
    split(thost, &tgtDir, &tgtLeaf);
  }
  struct stat st;
  if (stat(tgtDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  std::vector<rename_pair> pairs;
  char result[2 * NAME_PATH_BUF];
  for (tmp_redirect *r : redirects_of(srcMode, source)) {
    rename_pattern(r->name, tgtLeaf.c_str(), result);
    pairs.push_back({r->name, result, r});
  }
  if (pattern) {
    DIR *d = opendir(srcDir.c_str());
    // An unreadable source directory matters only if no redirected file matched; otherwise the
    // loop below simply sees no entries.
    if (d == nullptr && pairs.empty()) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
      const char *n = e->d_name;
      if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || strncmp(n, MAPPED_DIR, strlen(MAPPED_DIR)) == 0)
        continue;
      struct stat est;
      if (stat((srcDir + "/" + n).c_str(), &est) != 0 || S_ISDIR(est.st_mode)) continue;
      std::string form;
      if (!entry_matches(srcMode, srcDir, n, static_cast<uint32_t>(e->d_ino), srcLeaf.c_str(), &form,
                         nullptr))
        continue;
      // The pattern works on the DOS form that matched, not on the host name, since that is the
      // name the client sees.
      rename_pattern(form.c_str(), tgtLeaf.c_str(), result);
      // The new host name is what the client would have named: lower case
      // unless the mode keeps it.
      char lowered[NAME_PATH_BUF];
      if (!(tgtMode & FCVT_KEEP_CASE) && set_nls_direction(NLS_HOST_TO_HOST) == 0) {
        nls_options(NLS_OPT_LOWER);
        if (kcs_translate_string(lowered, sizeof lowered, result) == 0) snprintf(result, sizeof result, "%s", lowered);
      }
      pairs.push_back({n, result, nullptr});
    }
    if (d != nullptr) closedir(d);
  } else if (stat((srcDir + "/" + srcLeaf).c_str(), &st) == 0 &&
             (!S_ISDIR(st.st_mode) || req == REQ_RENAME_NEW)) {
    // A target without wildcards comes out of rename_pattern unchanged.
    rename_pattern(srcLeaf.c_str(), tgtLeaf.c_str(), result);
    pairs.push_back({srcLeaf, result, nullptr});
  }
  if (pairs.empty()) {
    reply->res = RESP_FILE_NOT_FOUND;
    return;
  }
  // Renaming several files to "b.txt" would give them one name. The whole request is refused
  // before the first file moves.
  for (size_t i = 0; i < pairs.size(); i++)
    for (size_t j = i + 1; j < pairs.size(); j++)
      if (pairs[i].target == pairs[j].target) {
        reply->res = RESP_ACCESS_DENIED;
        return;
      }
  for (const rename_pair &p : pairs) {
    const char *full = make_fullpath(p.target.c_str(), tgtDir.c_str());
    if (full == nullptr) {
      reply->res = RESP_PATH_NOT_FOUND;
      return;
    }
    std::string to = full;
    char tmp[NAME_PATH_BUF];
    if (p.redirect != nullptr)
      full = private_tmp_path(p.source.c_str(), tmp, sizeof tmp) ? tmp : nullptr;
    else
      full = make_fullpath(p.source.c_str(), srcDir.c_str());
    if (full == nullptr) {
      reply->res = RESP_PATH_NOT_FOUND;
      return;
    }
    std::string from = full;
    struct stat existing;
    // lstat also sees a link whose target is missing, so such a name counts as taken.
    if (lstat(to.c_str(), &existing) == 0) {
      reply->res = RESP_ACCESS_DENIED;
      return;
    }
    if (!trial_open(from.c_str(), pid, req, reply)) return;
    int r = rename_file(from.c_str(), to.c_str());
    if (r != 0) {
      reply->res = r == 2 ? RESP_ACCESS_DENIED : RESP_FILE_NOT_FOUND;
      return;
    }
    // The host names are recorded elsewhere too, so the link for the old name goes and the name
    // records follow the file.
    unmap_link_on_remove(from.c_str());
    changename(from.c_str(), to.c_str());
    if (p.redirect != nullptr) drop_redirected_tmp(p.redirect);
  }
  reply->res = RESP_SUCCESS;
  // tunneled is set only for a single name, so tgtLeaf is the one file renamed. A mode of -1 means
  // that none was remembered.
  if (tunneled && tmode != static_cast<mode_t>(-1)) {
    std::string to = tgtDir + "/" + tgtLeaf;
    debug_printf("qpx_rename: tunneling filename=%s, mode=0%o, owner=%d, group=%d\n", to.c_str(),
                 static_cast<unsigned>(tmode), static_cast<int>(uid), static_cast<int>(gid));
    // Owner before mode, because a change of owner can clear the set-ID bits. A failure is logged
    // and the rename still counts as done.
    if (chown(to.c_str(), uid, gid) != 0) debug_printf("qpx_rename: chown failed %d\n", errno);
    chmod(to.c_str(), tmode & 07777);
  }
}

void qpx_mkdir(const char *name, qpx_packet *reply, uint8_t req, uint32_t lfnWord) {
  reply->xmitCode = QPX_XMIT_NEW;
  char path[NAME_PATH_BUF];
  // A wildcard directory part would be matched, and the directory made in
  // whichever entry matched first.
  if (dos_dir_has_wildcard(name) || cvt_fname_to_unix(cvt_mode_of(lfnWord), name, path) != 0) {
    reply->res = RESP_PATH_NOT_FOUND;
    return;
  }
  if (mkdir(path, 0777) != 0) {
    dos_error(&reply->res, req, path);
    return;
  }
  // With linked mapping each new directory gets its own place for mapped names; rmdir_mapped takes
  // it away again.
  if (map_style() == MAP_LINKED) mkdir((std::string(path) + "/" + MAPPED_DIR).c_str(), 0777);
  reply->res = RESP_SUCCESS;
}

// Removes a directory whose sole entry is the mapped-name directory. Like rmdir it returns 0, or
// -1 with errno set, so qpx_rmdir can treat both alike.
int rmdir_mapped(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr) return -1;
  int count = 0;
  bool mapped_only = false;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    count++;
    // Holds the answer for the last entry read, which is enough because it is used only when count
    // is 1.
    mapped_only = strncmp(e->d_name, MAPPED_DIR, strlen(MAPPED_DIR)) == 0;
  }
  closedir(d);
  if (count != 1 || !mapped_only) {
    errno = ENOTEMPTY;
    return -1;
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A ".mappedfiles" that is a link is removed as the link alone.
  remove_tree_at(fd, MAPPED_DIR);
  close(fd);
  return rmdir(dir);
}

void qpx_rmdir(const char *name, qpx_packet *reply, uint8_t req, uint32_t lfnWord) {
  reply->xmitCode = QPX_XMIT_NEW;
  uint32_t cvtMode = cvt_mode_of(lfnWord);
  if (!setting_is_1("QPX_ALLOW_DUP_DEL")) {
    debug_printf("Protecting against duplicate \"unmapped\" names\n");
    cvtMode |= FCVT_NO_DUPS;
  }
  const char *sep = strrchr(name, '\\');
  uint32_t number;
  // Unlike in mapped_name_refused, the name mode plays no part here.
  if (setting_is_1("QPX_NO_MAP_DEL") && parse_unique(sep != nullptr ? sep + 1 : name, &number)) {
    debug_printf("Permission to rmdir a mapped name is turned off\n");
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  char path[NAME_PATH_BUF];
  if (cvt_fname_to_unix(cvtMode, name, path) != 0 || strcmp(path, "/") == 0) {
    reply->res = RESP_ACCESS_DENIED;
    return;
  }
  auto remove = [&path]() {
    int r = rmdir(path);
    // POSIX lets rmdir report a non-empty directory with either code.
    if (r != 0 && (errno == ENOTEMPTY || errno == EEXIST)) r = rmdir_mapped(path);
    // rmdir gives EINVAL for a path ending in "."; as EBUSY it gets the second try below.
    if (r != 0 && errno == EINVAL) errno = EBUSY;
    return r;
  };
  bool moved = false;
  int r = remove();
  // The directory may be busy because it is this process's own working directory, so the second
  // try runs from /tmp. A relative path would mean another directory from there, hence the test
  // for "/".
  if (r != 0 && errno == EBUSY && path[0] == '/') {
    debug_printf("Busy directory, try again from \"tmp\"\n");
    if (chdir("/tmp") == 0) {
      moved = true;
      r = remove();
    }
  }
  if (r != 0) {
    int err = errno;
    if (err == ENOENT) reply->res = RESP_PATH_NOT_FOUND;
    else dos_error(&reply->res, req, path);
    // Nothing was removed, so the process goes back; if it can't, the remembered directory no
    // longer holds and is dropped.
    if (moved && chdir(cwd_get()) != 0) cwd_invalidate();
    return;
  }
  // The old working directory may be the one just removed, so there is no way back to try.
  if (moved) cwd_invalidate();
  reply->res = RESP_SUCCESS;
}

void qpx_lseek(int vDesc, int32_t offset, int origin, uint16_t inode, qpx_packet *reply, uint8_t req) {
  // The descriptor may have to be reopened first; -2 is answered as an invalid handle, other
  // negative values as an invalid function.
  int fd = swap_in(vDesc, inode);
  if (fd < 0) {
    reply->res = fd == -2 ? RESP_FILDES_INVALID : RESP_INVALID_FUNCTION;
    return;
  }
  if (origin > 2 || origin < 0) {
    reply->res = RESP_INVALID_FUNCTION;
    return;
  }
  long at = seek_vdesc(fd, vDesc, offset, origin);
  // EINVAL means that the position would lie before the start of the file. The position then
  // becomes one byte past the end: 101 for a file of 100 bytes.
  if (at < 0 && errno == EINVAL) at = static_cast<long>(lseek(fd, 1, SEEK_END));
  if (at < 0) {
    dos_error(&reply->res, req, nullptr);
    return;
  }
  // The cached position must follow the seek, and it goes to the client with the same 32 bits.
  vfCache[vDesc].position = static_cast<uint32_t>(at);
  reply->offset = static_cast<uint32_t>(at);
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
}
