/*
 * Turns errno into a DOS error code and looks up the extended details of the last error. dos_error
 * first maps errno, taking the request and path into account, then limits the code to those listed
 * for the request unless the peer's feature flag turns this off. The extended lookup is a separate
 * request that works from qpx_last_error.
 */
#include "dos_error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "qpx_server.h"
#include "site_features.h"

namespace {

// Codes that a request may answer, and what it answers instead.
struct errFilterRow {
  uint8_t req;
  uint8_t allowed[31];  // ends at the first 0
  uint8_t deflt;
};
static_assert(sizeof(errFilterRow) == 33, "filter row is 33 bytes");

// The unused places of each list are zero-filled, which ends it. The last row, with request 0,
// stops the search and serves requests without a row: its list is empty, so with filtering on they
// answer its default.
const errFilterRow filter_rows[] = {
    {REQ_QPX_CREATE, {3, 4, 5, 32, 80}, 5},
    {REQ_QPX_DELETE, {2, 3, 5}, 5},
    {REQ_OLD_OPEN, {1, 2, 3, 4, 5, 8, 12, 32}, 5},
    {REQ_NEW_CLOSE, {6}, 6},
    {REQ_READ_SEQ, {5, 6, 33}, 5},
    {REQ_READ_RAN, {1, 2, 3, 4, 5, 6, 8, 13, 15, 16, 18, 33}, 6},
    {REQ_WRITE_SEQ, {5, 6, 33}, 5},
    {REQ_WRITE_RAN, {1, 2, 3, 4, 5, 6, 8, 13, 15, 16, 18, 33}, 6},
    {REQ_CHDIR, {3, 5}, 3},
    {REQ_MKDIR, {3, 5}, 5},
    {REQ_RMDIR, {3, 5, 16}, 5},
    {REQ_CHMOD, {2, 3, 5}, 3},
    {REQ_NEW_OPEN, {1, 2, 3, 4, 5, 8, 12, 32}, 5},
    {REQ_FS_STATUS, {1, 2, 3, 4, 5, 6, 8, 13, 15, 16, 18}, 1},
    {REQ_SET_STATUS, {1, 3, 5}, 5},
    {REQ_FILE_SIZE, {1, 2, 3, 4, 5, 6, 8, 13, 15, 16, 18}, 1},
    {REQ_L_SEEK, {1, 6, 33}, 1},
    {REQ_OLD_CLOSE, {6}, 6},
    {REQ_DEVICE_INFO_C, {1, 5, 6, 13, 15}, 6},
    {REQ_LOCK, {1, 5, 6, 8, 13, 33, 36}, 33},
    {REQ_CONSOLE_READ, {1, 2, 3, 4, 5, 6, 8, 13, 15, 16, 18}, 1},
    {0, {}, RESP_INVALID_FUNCTION},
};

struct extErrRow {
  uint8_t code;
  uint8_t err_class;
  uint8_t action;
  uint8_t locus;
};
static_assert(sizeof(extErrRow) == 4, "extended-error row is 4 bytes");

const extErrRow ext_err_rows[] = {
    {1, 7, 4, 255},  {2, 8, 3, 2},   {3, 8, 3, 2},   {4, 1, 4, 1},    {5, 3, 3, 255},
    {6, 7, 4, 1},    {7, 7, 5, 5},   {8, 1, 4, 5},   {9, 7, 4, 5},    {10, 7, 4, 5},
    {11, 9, 3, 1},   {12, 7, 4, 1},  {13, 9, 4, 1},  {15, 8, 3, 2},   {16, 3, 3, 2},
    {17, 13, 3, 2},  {18, 8, 3, 2},  {19, 11, 7, 2}, {20, 4, 5, 1},   {21, 5, 7, 255},
    {32, 10, 2, 2},  {33, 10, 2, 2}, {36, 1, 4, 5},  {50, 9, 3, 3},   {82, 1, 4, 2},
    {83, 13, 4, 1},  {84, 1, 4, 255}, {85, 12, 3, 3}, {86, 3, 3, 1},  {87, 9, 3, 1},
    {0, 0, 0, 0},
};

const errFilterRow &filter_row(uint8_t req) {
  const errFilterRow *row = filter_rows;
  while (row->req != 0 && row->req != req) row++;
  return *row;
}

bool allowed_by(const errFilterRow &row, uint8_t code) {
  for (uint8_t a : row.allowed) {
    if (a == 0) break;
    if (a == code) return true;
  }
  return false;
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

// Whether the directory part of path exists ("." for a path without '/').
bool directory_part_exists(const char *path) {
  const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (slash == nullptr) return exists(".");
  if (slash == path) return exists("/");
  size_t len = static_cast<size_t>(slash - path);
  char dir[PATH_MAX];
  if (len >= sizeof dir) return false;
  memcpy(dir, path, len);
  dir[len] = '\0';
  return exists(dir);
}

uint8_t map_errno(int err, uint8_t req, const char *path, uint8_t deflt) {
  switch (err) {
    case QPX_ESHARE: return RESP_SHARE_VIOLATION;
    case EPERM: case EACCES: case ETXTBSY: case EROFS: case ENOTEMPTY:
      return RESP_ACCESS_DENIED;
    // DOS tells a missing file from a missing directory, but ENOENT covers both, so the parent
    // directory is checked. The answer reflects the moment of this check, not of the failed call.
    case ENOENT:
      if (req == REQ_CHDIR) return RESP_PATH_NOT_FOUND;
      if (req == REQ_RMDIR) return RESP_ACCESS_DENIED;
      return directory_part_exists(path) ? RESP_FILE_NOT_FOUND : RESP_PATH_NOT_FOUND;
    case ESRCH: case EINVAL: return RESP_DATA_INVALID;
    case EBADF: return RESP_FILDES_INVALID;
    case EAGAIN: case EBUSY: case EDOM: return RESP_LOCK_VIOLATION;
    case ENOMEM: case EFBIG: return RESP_INSUFFICIENT_MEMORY;
    case EFAULT: return RESP_MEM_BLOCK_INVALID;
    case EEXIST:
      return (req == REQ_MKDIR || req == REQ_RMDIR) ? RESP_ACCESS_DENIED : RESP_FILE_EXISTS;
    case ENODEV: return RESP_DRIVE_INVALID;
    // If the path itself exists, the object was found but was of the wrong kind, so access is
    // denied; otherwise a part on the way to it is at fault.
    case ENOTDIR:
      return (path != nullptr && exists(path)) ? RESP_ACCESS_DENIED : RESP_PATH_NOT_FOUND;
    case EISDIR: return RESP_ATTEMPT_TO_REMOVE_DIR;
    case ENFILE: return RESP_NO_MORE_FILES;
    case EMFILE: return RESP_TOO_MANY_FILES;
    case ENOSPC: return RESP_DISK_FULL;
  }
  return deflt;
}

}  // namespace

void dos_error(uint8_t *res, uint8_t req, const char *path) {
  const errFilterRow &row = filter_row(req);
  // errno is passed by value before the path checks inside map_errno can change it. Callers must
  // likewise make no call that alters errno between the failure and this function.
  uint8_t code = map_errno(errno, req, path, row.deflt);
  // For example, REQ_MKDIR lists 3 and 5, so any other code is answered as 5.
  if (!(bridge_ver_flags & QPX_FEAT_ERR_FILTER) && !allowed_by(row, code)) code = row.deflt;
  *res = code;
}

bool dos_ext_error_of(uint8_t code, dos_ext_error *out) {
  // This code has no row in the table and is answered here.
  if (code == RESP_FILE_EXISTS) {
    *out = {2, 2, 2};
    return true;
  }
  for (const extErrRow *row = ext_err_rows; row->code != 0; row++) {
    if (row->code == code) {
      *out = {row->err_class, row->action, row->locus};
      return true;
    }
  }
  // out is left untouched for an unknown code, including 0, which ends the table.
  return false;
}

void qpx_get_ext_error(qpx_packet *reply) {
  dos_ext_error e{0, 0, 0};  // no stale bytes for a code without a row
  dos_ext_error_of(qpx_last_error, &e);
  uint8_t *text = qpx_text(reply);
  text[0] = e.err_class;
  text[1] = e.action;
  text[2] = e.locus;
  reply->t_cnt = 3;
  // The result field carries the error being asked about, not the outcome of this request, and
  // qpx_last_error stays as it was.
  reply->res = qpx_last_error;
  reply->xmitCode = QPX_XMIT_NEW;
}
