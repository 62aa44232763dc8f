/*
 * Serves DOS directory searches by matching host directory entries against a pattern and attribute
 * filter and packing them into reply packets. A plain name without wildcards is looked up directly
 * and leaves no context; other searches open one, whose number travels in fdsc so that the client
 * can continue. With fast find a packet holds several records; otherwise it holds one entry and is
 * sent before the next is read into the context's own buffer. A null result means that the reply
 * has already gone out. Running out of entries leads to the context's deletion, after which it
 * must not be used.
 */
#include "search.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "fsdir_monitor.h"
#include "io/fsio_monitor.h"
#include "kcs.h"
#include "names/dos_match.h"
#include "names/name_lookup.h"
#include "names/name_map.h"
#include "names/name_nls.h"
#include "names/name_xlate.h"
#include "request/dos_attr.h"
#include "request/dos_datetime.h"
#include "request/qpx_server.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint32_t NAMES_ROOM = QPX_TEXT_MAX;
constexpr int LABEL_MAX = 100;

bool trace() { return (dbgEnable & SEARCH_LOG) != 0; }

bool fast_find() { return (bridge_ver_flags & QPX_FEAT_FAST_FIND) != 0; }

// True from version 5.1 on: 5.0 fails, 5.1 and 6.0 pass. It decides whether find mode 1 replies
// end with a group name.
bool group_names(const qpx_conn *conn) {
  const uint16_t *v = conn->client_version;
  return v[0] > 5 || (v[0] == 5 && v[1] >= 1);
}

// Host-to-host translation that lower-cases unless the mode keeps case.
void host_lower(uint32_t cvtMode, char *path, size_t size) {
  char out[NAME_PATH_BUF];
  // Direction and options are set before the translation that relies on them. Any failure, or a
  // result too long for path, leaves path as it was, and the caller goes on with that.
  if (set_nls_direction(NLS_HOST_TO_HOST) != 0) return;
  nls_options((cvtMode & FCVT_KEEP_CASE) ? NLS_OPT_PLAIN : NLS_OPT_LOWER);
  if (kcs_translate_string(out, sizeof out, path) != 0) return;
  size_t n = strlen(out);
  if (n < size) memcpy(path, out, n + 1);
}

std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// DOS stamps hold local time, hence localtime_r and not gmtime_r.
void dos_stamp(time_t t, uint16_t *date, uint16_t *time_word) {
  struct tm tm;
  localtime_r(&t, &tm);
  *date = TmToDosDate(&tm);
  *time_word = TmToDosTime(&tm);
}

// Appends one NUL-terminated name; false when it does not fit.
bool put_name(char *out, int room, int *len, const char *name) {
  int n = static_cast<int>(strlen(name)) + 1;
  // n includes the NUL. A name that does not fit leaves *len alone, so the length covers whole
  // names only.
  if (*len + n > room) return false;
  memcpy(out + *len, name, static_cast<size_t>(n));
  *len += n;
  return true;
}

void put_dos_name(uint32_t mode, const search_ctx *ctx, const char *name, uint32_t ino, char *out,
                  int room, int *len) {
  char dos[NAME_PATH_BUF];
  // A failed conversion still puts an empty string, so that the names after it keep their places
  // in the list.
  if (cvt_fname_to_dos(mode, ctx->path.c_str(), name, dos, ino != 0 ? ino : 1) != 0) dos[0] = '\0';
  put_name(out, room, len, dos);
}

// An id without a known name is sent as digits: user 1004 without a passwd entry becomes "1004".
void put_id_name(const char *known, unsigned id, char *out, int room, int *len) {
  char num[16];
  snprintf(num, sizeof num, "%u", id);
  put_name(out, room, len, known != nullptr ? known : num);
}

// Sends the reply from within the handler, so the client need not wait for the read-ahead that
// follows. seq and req must be in place before the copy, since the dispatcher does not get this
// packet back; callers return null after it.
void send_early(qpx_packet *reply, uint8_t seq, uint8_t req, qpx_conn *conn) {
  reply->select = QPX_SEL_BRIDGE;
  reply->seq = seq;
  reply->req = req;
  if (reply->res != RESP_SUCCESS) qpx_last_error = reply->res;
  conn->cur.reply_len = copy_pkt_to_bridge(reply);
  conn->cur.reply = reply;
}

// Clears the header from QPX_REPLY_CLEAR_FROM on; the bytes before it and the text area are kept.
void clear_reply(qpx_packet *reply) {
  memset(reinterpret_cast<uint8_t *>(reply) + QPX_REPLY_CLEAR_FROM, 0,
         QPX_HDR_SIZE - QPX_REPLY_CLEAR_FROM);
}

// Builds a reply of one entry, used both for contexts and for the temporary view of fast_path.
// fdsc is left to the caller, because only it knows whether a context exists.
void fill_entry(qpx_packet *reply, const search_ctx *ctx, const char *name, const struct stat *st,
                uint32_t position, bool groupNames) {
  reply->res = RESP_SUCCESS;
  reply->select = QPX_SEL_BRIDGE;
  reply->xmitCode = QPX_XMIT_ACK;
  reply->offset = position;
  reply->mode = static_cast<uint16_t>(st->st_mode);
  reply->f_size = static_cast<uint32_t>(st->st_size);
  std::string full = ctx->path + "/" + name;
  reply->attr = dos_attributes(st, full.c_str());
  dos_stamp(st->st_mtime, &reply->date, &reply->time);
  char *text = reinterpret_cast<char *>(qpx_text(reply));
  reply->t_cnt = static_cast<uint16_t>(
      format_response(ctx, name, st, text, static_cast<int>(NAMES_ROOM), groupNames));
  // The DOS device name can differ in length from the host name it replaces, so the count is taken
  // again, for the first string only.
  if (ctx->device) {
    tofunny(text);
    reply->t_cnt = static_cast<uint16_t>(strlen(text) + 1);
  }
}

void no_more_files(qpx_packet *reply, int number) {
  reply->res = RESP_NO_MORE_FILES;
  reply->xmitCode = QPX_XMIT_NEW;
  reply->select = QPX_SEL_BRIDGE;
  reply->fdsc = static_cast<uint16_t>(number);
}

// One FAST_FIND record; its length, 0 when it does not fit in room.
int put_record(uint8_t *at, int room, const fast_find_record &head, const char *names, int names_len,
               int length) {
  // length must cover the record head and names_len bytes; the zeroing below fills whatever
  // padding remains.
  if (length > room) return 0;
  memset(at, 0, static_cast<size_t>(length));
  fast_find_record r = head;
  r.length = static_cast<uint16_t>(length);
  memcpy(at, &r, sizeof r);
  memcpy(at + sizeof r, names, static_cast<size_t>(names_len));
  return length;
}

// The length field stays 0 here, because put_record sets it once the names and padding are known.
fast_find_record record_of(const search_ctx *ctx, const char *name, const struct stat *st,
                           uint32_t position) {
  fast_find_record r{};
  r.mode = static_cast<uint16_t>(st->st_mode);
  r.position = position;
  uint16_t date, time_word;
  dos_stamp(st->st_mtime, &date, &time_word);
  r.date = date;
  r.time = time_word;
  r.size = static_cast<uint32_t>(st->st_size);
  std::string full = ctx->path + "/" + name;
  r.attr = dos_attributes(st, full.c_str());
  return r;
}

qpx_packet *fast_find_fill(qpx_packet *reply, search_ctx *ctx, uint8_t seq, uint8_t req,
                           bool groupNames) {
  uint8_t *text = qpx_text(reply);
  int used = 0, records = 0;
  while (records < FAST_FIND_RECORDS) {
    // Kept so that an entry that turns out not to fit can be given back.
    uint32_t before = ctx->position;
    struct stat st;
    char name[NAME_BUF];
    if (getdir_entry(ctx, &st, name) == nullptr) break;
    char names[NAMES_ROOM];
    int len = format_response(ctx, name, &st, names, sizeof names, groupNames);
    // Rounds up to a multiple of 4, so each record starts at a multiple of 4 within the text: a
    // sum of 37 becomes 40, and 40 stays 40.
    int length = (static_cast<int>(sizeof(fast_find_record)) + len + 3) & ~3;
    int n = put_record(text + used, static_cast<int>(NAMES_ROOM) - used,
                       record_of(ctx, name, &st, ctx->position), names, len, length);
    if (n == 0) {
      // The entry has been read but not sent; going back makes the next request start with it.
      search_seek(ctx, before);
      break;
    }
    used += n;
    records++;
  }
  ctx->saved = ctx->position;
  // Only an empty batch ends the search. A short batch at the end of the directory goes out as
  // success, and the following request finds nothing and deletes the context.
  if (records == 0) {
    if (trace()) debug_printf("fast_find_fill: NO_MORE_FILES\n");
    // The number is taken from the context, so this comes before del_dir.
    no_more_files(reply, ctx->number);
    del_dir(ctx);
    return reply;
  }
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_ACK;
  reply->select = QPX_SEL_BRIDGE;
  reply->seq = seq;
  reply->req = req;
  reply->fdsc = static_cast<uint16_t>(ctx->number);
  reply->t_cnt = static_cast<uint16_t>(used);
  return reply;
}

// Answers with the current drive's label, the fallback when no label entry can be found through
// the directory.
qpx_packet *volume_label(qpx_packet *reply, uint8_t req) {
  char host[LABEL_MAX + 1], label[NLS_TEXT_LIMIT + 1];
  get_cur_drive_label(host, sizeof host);
  // If translation fails, the host text is sent unchanged. The length is limited again below
  // because a translated label may be longer than its source.
  if (cvt_to_dos(host, label) != 0) snprintf(label, sizeof label, "%s", host);
  int n = static_cast<int>(strlen(label));
  if (n > LABEL_MAX) n = LABEL_MAX;
  label[n] = '\0';
  uint8_t *text = qpx_text(reply);
  if (fast_find() && req == REQ_FIND_FIRST) {
    if (trace()) debug_printf("qpx_sfirst:default volume=%s\n", label);
    fast_find_record r{};
    r.attr = ATTR_VOLUME;
    int length = n + 1 + 20;
    put_record(text, static_cast<int>(NAMES_ROOM), r, label, n + 1, length);
    reply->t_cnt = static_cast<uint16_t>(length);
    reply->fdsc = SEARCH_NO_CONTEXT;
  } else {
    if (trace()) debug_printf("qpx_sfirst:Volume=%s\n", label);
    memcpy(text, label, static_cast<size_t>(n) + 1);
    reply->t_cnt = static_cast<uint16_t>(n + 1);
  }
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
  reply->attr = ATTR_VOLUME;
  return reply;
}

// One file, no wildcard: answered without opening the directory.
qpx_packet *fast_path(const char *dir, const char *name, uint8_t req, int findMode,
                      uint32_t cvtMode, uint8_t attr, qpx_packet *reply, bool groupNames) {
  if (trace())
    debug_printf("fast_path: path %s name %s findMode %d cvtMode %#x\n", dir, name, findMode, cvtMode);
  char entry[NAME_BUF];
  if (strlen(name) >= sizeof entry) {
    reply->res = RESP_PATH_NOT_FOUND;
    return reply;
  }
  memcpy(entry, name, strlen(name) + 1);
  // Mode 1 takes the name as it stands. Otherwise it is lower-cased, passed through parse_unique
  // and looked up in dir; when the lookup fails, that form of the name is still tried with stat.
  if (findMode != 1) {
    host_lower(cvtMode, entry, sizeof entry);
    uint32_t number = 0;
    parse_unique(entry, &number);
    char found[NAME_BUF];
    if (find_unixname(cvtMode, dir, entry, number, NAME_BUF - 1, found) == 0)
      snprintf(entry, sizeof entry, "%s", found);
  }
  std::string joined = dir;
  // Avoids a double slash when dir is the root.
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += entry;
  if (trace()) debug_printf("\t(full path %s)\n", joined.c_str());
  char full[NAME_PATH_BUF];
  if (joined.size() >= sizeof full) {
    reply->res = RESP_PATH_NOT_FOUND;
    return reply;
  }
  memcpy(full, joined.c_str(), joined.size() + 1);
  struct stat st;
  if (stat(full, &st) != 0) {
    // Saved at once, because the trace output and the second stat may change errno.
    int err = errno;
    if (trace()) debug_printf("fast_path: stat error, errno %d\n", err);
    struct stat dst;
    // Separates a denied path, a missing directory and a missing file. The last is reported as the
    // end of a search, which qpx_sfirst turns into "file not found" for REQ_FIND_FIRST.
    reply->res = err == EACCES ? RESP_ACCESS_DENIED
                 : stat(dir, &dst) != 0 ? RESP_PATH_NOT_FOUND
                                        : RESP_NO_MORE_FILES;
    return reply;
  }
  if (S_ISDIR(st.st_mode) && !(attr & DOS_ATTR_DIRECTORY)) {
    if (trace()) debug_printf("fast_path: Not permitted to return directory\n");
    reply->res = RESP_NO_MORE_FILES;
    return reply;
  }
  if (trace())
    debug_printf("fast_path: file mode=%#x, size=%ld, mtime=%#lx\n", static_cast<unsigned>(st.st_mode),
                 static_cast<long>(st.st_size), static_cast<unsigned long>(st.st_mtime));
  const char *slash = strrchr(full, '/');
  // A context on the stack, never registered, lets the shared formatting code work without
  // add_dir. It has no number and needs no deletion.
  search_ctx view{};
  // For "/x" the slash is the first character, and cutting before it would leave an empty path, so
  // the root is given explicitly.
  view.path = without_trailing_slashes(slash == full ? "/" : std::string(full, slash - full));
  view.findMode = findMode;
  view.cvtMode = cvtMode;
  const char *leaf = slash + 1;
  if (fast_find() && req == REQ_FIND_FIRST) {
    char names[NAMES_ROOM];
    int len = format_response(&view, leaf, &st, names, sizeof names, groupNames);
    int length = 20 + len;
    put_record(qpx_text(reply), static_cast<int>(NAMES_ROOM), record_of(&view, leaf, &st, 0),
               names, len, length);
    reply->t_cnt = static_cast<uint16_t>(length);
    reply->res = RESP_SUCCESS;
  } else {
    // For REQ_SEARCH the offset marks that there is nothing to continue; qpx_snext tests for this
    // value and repeats it in its answer.
    fill_entry(reply, &view, leaf, &st, req == REQ_SEARCH ? SEARCH_NO_CONTEXT : 0, groupNames);
  }
  reply->fdsc = SEARCH_NO_CONTEXT;
  return reply;
}

// First entry of a one-entry search: sent early, the next read ahead.
qpx_packet *first_entry(qpx_packet *reply, search_ctx *ctx, uint8_t seq, uint8_t req,
                        qpx_conn *conn, bool groupNames) {
  fil_ra_buffer(reply, ctx, groupNames);
  // Nothing has been sent yet, so the reply goes back to the caller, who may still change the
  // error or answer with a label.
  if (reply->res == RESP_NO_MORE_FILES) {
    del_dir(ctx);
    return reply;
  }
  send_early(reply, seq, req, conn);
  // reply has left by now, so the next entry needs the context's own buffer. Every return from
  // here on is null.
  qpx_packet *ahead = getbufaddr(ctx);
  if (ahead == nullptr) {
    del_dir(ctx);
    return nullptr;
  }
  fil_ra_buffer(ahead, ctx, groupNames);
  // The context goes as soon as the read-ahead finds the end. The client's next request then fails
  // in swapin_dir, which qpx_snext answers with "no more files".
  if (ahead->res == RESP_NO_MORE_FILES) del_dir(ctx);
  return nullptr;
}

}  // namespace

// Returns the next entry that passes the name and attribute filters, with its status in st, or
// null at the end. The cheap tests on the name come first, and stat is called only for names that
// match. name must hold NAME_BUF bytes.
const char *getdir_entry(search_ctx *ctx, struct stat *st, char *name) {
  std::string root = without_trailing_slashes(get_cur_drive_root());
  bool in_root = ctx->path == root;
  for (;;) {
    struct dirent *e = search_read(ctx);
    if (e == nullptr) {
      if (trace()) debug_printf("getdir_entry: readdir returned NULL\n");
      return nullptr;
    }
    const char *d = e->d_name;
    if (d[0] == '.') {
      bool dots = strcmp(d, ".") == 0 || strcmp(d, "..") == 0;
      // A DOS root directory has no "." or ".." entries, so they are left out there and kept
      // elsewhere.
      if (dots && in_root) {
        if (trace()) debug_printf("getdir_entry: skip rootdir . or ..\n");
        continue;
      }
      // Host names with a leading dot count as hidden and need the hidden bit in the request.
      // MAPPED_DIR is skipped even then.
      if (!dots && (!(ctx->attr & DOS_ATTR_HIDDEN) || strcmp(d, MAPPED_DIR) == 0)) {
        if (trace()) debug_printf("getdir_entry: skip for dot hidden\n");
        continue;
      }
    }
    char match[NAME_PATH_BUF];
    snprintf(match, sizeof match, "%s", d);
    // Any mode but 0, and device searches, compare the host name itself; otherwise the mapped DOS
    // name is compared.
    bool host_names = ctx->findMode != 0 || ctx->device;
    if (!host_names) mapdirent(ctx->cvtMode, ctx->path.c_str(), match, sizeof match, e->d_ino);
    if (trace())
      debug_printf(" matching: mappedname %s, pattern %s, cvtMode %lx\n", match, ctx->pattern.c_str(),
                   static_cast<unsigned long>(ctx->cvtMode));
    bool matched = dos_match(match, ctx->pattern.c_str(), ctx->cvtMode) != 0;
    // A long-name search gets a second try against the 8.3 form, so a pattern made from a file's
    // short name finds it too.
    if (!matched && (ctx->cvtMode & FCVT_LFN)) {
      snprintf(match, sizeof match, "%s", d);
      if (!ctx->device) mapdirent(FCVT_8_3, ctx->path.c_str(), match, sizeof match, e->d_ino);
      matched = dos_match(match, ctx->pattern.c_str(), FCVT_8_3) != 0;
    }
    if (!matched) continue;
    std::string full = ctx->path + "/" + d;
    // stat follows links, so a dangling link is skipped here, as is a file removed since the
    // directory was read.
    if (stat(full.c_str(), st) != 0) {
      if (trace()) debug_printf("getdir_entry: skip for low stat fail, path %s\n", full.c_str());
      continue;
    }
    uint64_t dev = st->st_dev;
    // The lookup needs the inode that stat gave, since qpx_chmod stores attributes under that one;
    // it must stay ahead of the reassignment below.
    uint8_t spec = get_spec_attr(static_cast<uint32_t>(dev), static_cast<uint32_t>(dev >> 32),
                                 static_cast<uint32_t>(st->st_ino));
    if ((spec & DOS_ATTR_HIDDEN) && !(ctx->attr & DOS_ATTR_HIDDEN)) {
      if (trace()) debug_printf("getdir_entry: skip for HIDDEN filter\n");
      continue;
    }
    if ((spec & DOS_ATTR_SYSTEM) && !(ctx->attr & DOS_ATTR_SYSTEM)) {
      if (trace()) debug_printf("getdir_entry: skip for SYSTEM filter\n");
      continue;
    }
    // The two can differ, for instance at a mount point or a symbolic link. The directory's number
    // was used to map the name above, so it is kept for format_response to produce the same name.
    if (st->st_ino != e->d_ino) {
      debug_printf("getdir_entry: inode mismatch re-assign: st_ino:%ld = d_ino:%ld\n",
                   static_cast<long>(st->st_ino), static_cast<long>(e->d_ino));
      st->st_ino = e->d_ino;
    }
    if (S_ISDIR(st->st_mode) && !(ctx->attr & DOS_ATTR_DIRECTORY)) {
      if (trace()) debug_printf("getdir_entry: skip for SUB_DIRECTORY filter\n");
      continue;
    }
    if (trace()) debug_printf("getdir_entry: MATCHED %s\n", d);
    snprintf(name, NAME_BUF, "%s", d);
    return name;
  }
}

// Puts the next match or the end mark into reply; fdsc carries the context number in both cases.
// The buffer is reused from entry to entry, so the header is cleared first.
void fil_ra_buffer(qpx_packet *reply, search_ctx *ctx, bool groupNames) {
  clear_reply(reply);
  struct stat st;
  char name[NAME_BUF];
  if (getdir_entry(ctx, &st, name) == nullptr) {
    if (trace()) debug_printf("fil_ra_buffer: NO_MORE_FILES\n");
    no_more_files(reply, ctx->number);
    return;
  }
  fill_entry(reply, ctx, name, &st, ctx->position, groupNames);
  reply->fdsc = static_cast<uint16_t>(ctx->number);
  ctx->saved = ctx->position;
}

// Returns the bytes used by a run of NUL-terminated strings, whose order is fixed by the mode.
// Mode 0 gives the 8.3 name if long names are on, then the name in the search's own form. Mode 1
// gives the FCVT_NONE name, owner, the same one or two names, and last the group if asked for.
// Other modes give nothing and return 0.
int format_response(const search_ctx *ctx, const char *name, const struct stat *st, char *out,
                    int room, bool groupNames) {
  int len = 0;
  uint32_t ino = static_cast<uint32_t>(st->st_ino);
  bool lfn = (ctx->cvtMode & FCVT_LFN) != 0;
  if (ctx->findMode == 0) {
    if (lfn) put_dos_name(FCVT_8_3, ctx, name, ino, out, room, &len);
    put_dos_name(ctx->cvtMode, ctx, name, ino, out, room, &len);
  } else if (ctx->findMode == 1) {
    put_dos_name(FCVT_NONE, ctx, name, ino, out, room, &len);
    const struct passwd *pw = getpwuid(st->st_uid);
    put_id_name(pw != nullptr ? pw->pw_name : nullptr, st->st_uid, out, room, &len);
    if (lfn) put_dos_name(FCVT_8_3, ctx, name, ino, out, room, &len);
    put_dos_name(ctx->cvtMode, ctx, name, ino, out, room, &len);
    if (groupNames) {
      const struct group *gr = getgrgid(st->st_gid);
      put_id_name(gr != nullptr ? gr->gr_name : nullptr, st->st_gid, out, room, &len);
    }
  }
  return len;
}

qpx_packet *qpx_sfirst(const char *dosPath, uint8_t req, uint8_t seq, int findMode, uint8_t attr,
                       uint16_t pid, uint32_t lfnWord, qpx_packet *reply, qpx_conn *conn) {
  // Only REQ_FIND_FIRST can ask for long names; other requests always search by 8.3 names.
  uint32_t cvtMode = req == REQ_FIND_FIRST ? cvt_mode_of(lfnWord) : FCVT_8_3;
  if (trace()) debug_printf("qpx_sfirst: pat %s, cvtMode 0x%lx\n", dosPath, static_cast<unsigned long>(cvtMode));
  bool groups = group_names(conn);
  reply->b_cnt = 17;
  char path[NAME_PATH_BUF];
  if (cvt_fname_to_unix(FCVT_NONE, dosPath, path) != 0) {
    if (trace()) debug_printf("qpx_sfirst: could not unmap: %s\n", dosPath);
    reply->res = RESP_PATH_NOT_FOUND;
    return reply;
  }
  bool device = fromfunny(path, 0, "sfirst") != 0;
  if (trace()) debug_printf("qpx_sfirst:filename=%s\n", path);
  // Only the volume bit alone asks for a label; 0x18, volume with directory, is an ordinary
  // search.
  bool label = attr == ATTR_VOLUME;
  if (label) {
    if (trace()) debug_printf("Search for VOLUME_LABEL\n");
    const char *slash = strrchr(path, '/');
    // Puts LABEL_DIR before the last component: "/c/x" becomes "/c/", LABEL_DIR, "/x". The slash
    // pointer still includes its slash, so none is added after LABEL_DIR.
    std::string moved = slash == nullptr
                            ? std::string(LABEL_DIR) + "/" + path
                            : std::string(path, static_cast<size_t>(slash - path)) + "/" + LABEL_DIR + slash;
    if (moved.size() >= sizeof path) return volume_label(reply, req);
    memcpy(path, moved.c_str(), moved.size() + 1);
    if (trace()) debug_printf("Search %s\n", path);
  }
  char dir[NAME_PATH_BUF], name[NAME_PATH_BUF];
  const char *slash = strrchr(path, '/');
  bool relative = slash == nullptr;
  if (relative) {
    snprintf(dir, sizeof dir, "%s", cwd_get());
    snprintf(name, sizeof name, "%s", path);
  } else {
    // For a name directly under the root the precision is 1, which keeps "/" and not an empty
    // directory.
    snprintf(dir, sizeof dir, "%.*s", slash == path ? 1 : static_cast<int>(slash - path), path);
    snprintf(name, sizeof name, "%s", slash + 1);
  }
  if (!device && findMode == 0) host_lower(cvtMode, dir, sizeof dir);
  // A relative search took its directory from cwd_get, already a host path, so only a directory
  // sent by the client is unmapped.
  if (!device && !relative) md_unmapfilename(cvtMode, cwd_get(), dir, sizeof dir);
  if (trace()) debug_printf("qpx_sfirst:p=%s n=%s\n", dir, name);

  // A device takes the context route even without wildcards, because fast_path does not put the
  // DOS device name back.
  if (!has_dos_wildcard(name) && !device) {
    fast_path(dir, name, req, findMode, cvtMode, attr, reply, groups);
  } else {
    struct stat st;
    uint8_t fail = RESP_SUCCESS;
    if (stat(dir, &st) != 0) {
      if (trace()) debug_printf("qpx_sfirst: Stat of directory failed, errno %d\n", errno);
      fail = errno == ENOENT ? RESP_PATH_NOT_FOUND : RESP_ACCESS_DENIED;
    } else if (access(dir, R_OK | X_OK) != 0) {
      if (trace()) debug_printf("qpx_sfirst: No access to directory.\n");
      fail = RESP_ACCESS_DENIED;
    } else if (!S_ISDIR(st.st_mode)) {
      if (trace()) debug_printf("qpx_sfirst: Directory component isn't a directory\n");
      fail = RESP_ACCESS_DENIED;
    }
    search_ctx *ctx = nullptr;
    if (fail == RESP_SUCCESS) {
      int number = add_dir(dir, name, findMode, cvtMode, attr, pid);
      if (number < 0) {
        if (trace()) debug_printf("qpx_sfirst: could not add_dir %d\n", number);
        fail = RESP_PATH_NOT_FOUND;
      } else if ((ctx = swapin_dir(number)) == nullptr) {
        if (trace()) debug_printf("qpx_sfirst:could not swapin_dir(%d)\n", number);
        fail = RESP_INVALID_FUNCTION;
      } else {
        // add_dir does not take this flag, so it must be set before the first entry is read:
        // matching and formatting both depend on it.
        ctx->device = device;
      }
    }
    if (fail != RESP_SUCCESS) {
      // For a label search a missing or closed directory is no error; the drive's own label is the
      // answer.
      if (label) return volume_label(reply, req);
      reply->res = fail;
      return reply;
    }
    if (req == REQ_FIND_FIRST && fast_find()) {
      fast_find_fill(reply, ctx, seq, req, groups);
    } else {
      if (trace()) debug_printf("qpx_sfirst:about to statahead\n");
      // Null means that the first entry has been sent, so the error handling below must not run on
      // it.
      if (first_entry(reply, ctx, seq, req, conn, groups) == nullptr) return nullptr;
    }
  }
  // A first find reports an empty result as "file not found", while other requests keep "no more
  // files". fast_find_fill or first_entry has already deleted the context by now.
  if (req == REQ_FIND_FIRST && reply->res == RESP_NO_MORE_FILES) {
    reply->res = RESP_FILE_NOT_FOUND;
    if (label) return volume_label(reply, req);
  }
  return reply;
}

qpx_packet *qpx_snext(const char *dosPath, uint16_t t_cnt, uint8_t req, uint8_t seq, uint16_t fdsc,
                      uint32_t offset, uint8_t attr, qpx_packet *reply, qpx_conn *conn) {
  bool groups = group_names(conn);
  reply->b_cnt = 17;
  search_ctx *ctx = swapin_dir(fdsc);
  // A number without a context is the normal end of a search whose read-ahead found nothing more,
  // so it is answered as the end and not as an error.
  if (ctx == nullptr) {
    debug_printf("qpx_snext:could not swapin_dir(%d)\n", fdsc);
    reply->res = RESP_NO_MORE_FILES;
    if (offset == SEARCH_NO_CONTEXT) {
      reply->fdsc = fdsc;
      reply->offset = SEARCH_NO_CONTEXT;
    }
    return reply;
  }
  if (req == REQ_NEXT_SEARCH && t_cnt > 0 && dosPath[0] != '\0') {
    char path[NAME_PATH_BUF];
    if (cvt_fname_to_unix(FCVT_NONE, dosPath, path) != 0) {
      reply->res = RESP_PATH_NOT_FOUND;
      return reply;
    }
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (trace()) debug_printf("qpx_snext:pc=%s nc=%s\n", ctx->pattern.c_str(), name);
    // The buffered entry was chosen under the old pattern and attributes and must not be sent.
    // first_entry reads a match under the new ones and refills the buffer.
    if ((name[0] != '\0' && ctx->pattern != name) || attr != ctx->attr) {
      if (trace()) debug_printf("qpx_snext:call stata\n");
      if (name[0] != '\0') ctx->pattern = name;
      ctx->attr = attr;
      return first_entry(reply, ctx, seq, req, conn, groups);
    }
  }
  if (req == REQ_NEXT_FIND && fast_find()) {
    // The scan goes on from the position the client sends and not from the context's own, so a
    // client can resume after any record of the last batch.
    if (!search_seek(ctx, offset)) {
      no_more_files(reply, ctx->number);
      del_dir(ctx);
      return reply;
    }
    return fast_find_fill(reply, ctx, seq, req, groups);
  }
  // Tested before getbufaddr, which may supply the buffer. A buffer that is new holds no entry yet
  // and is filled before it is sent.
  bool fresh = ctx->readAhead == nullptr;
  qpx_packet *ahead = getbufaddr(ctx);
  if (ahead == nullptr) {
    reply->res = RESP_PATH_NOT_FOUND;
    return reply;
  }
  if (fresh) fil_ra_buffer(ahead, ctx, groups);
  // The transport's link bytes of the reply stay as they are.
  memcpy(reinterpret_cast<uint8_t *>(reply) + offsetof(qpx_packet, select),
         reinterpret_cast<const uint8_t *>(ahead) + offsetof(qpx_packet, select),
         QPX_HDR_SIZE - offsetof(qpx_packet, select) + ahead->t_cnt);
  // reply holds its own copy, so the buffer can be refilled right after the send.
  send_early(reply, seq, req, conn);
  // If the packet just sent was the end mark, the search is over and the context goes; otherwise
  // the next entry is prepared for the following request.
  if (ahead->res == RESP_NO_MORE_FILES) del_dir(ctx);
  else fil_ra_buffer(ahead, ctx, groups);
  return nullptr;
}
