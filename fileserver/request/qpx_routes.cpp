/*
 * Maps a request code and transfer form to the function that serves it, and answers a few simple
 * requests itself. dispatch takes a row from qpx_find_route, asks qpx_needs_drive when the drive
 * is refused, and then calls the cell for the form. The functions for open, close, sequential
 * read, seek and search put one generated file in front of the host's files: they compare the path
 * or descriptor with the shared fake_file_mode and fake_file_desc, and pass other calls on to the
 * fsio_ and fsdir_ functions.
 */
#include "qpx_routes.h"

#include <cstring>

#include "dirs/fsdir_serve.h"
#include "dos_error.h"
#include "io/fs_serve.h"
#include "monitor_services.h"
#include "qpx_log.h"
#include "qpx_names.h"
#include "rlock/rlock.h"
#include "site/fsmisc_serve.h"
#include "site_features.h"
#include "vxllog.h"

namespace {

bool fake_file_served() { return fake_file_mode > 0; }
// The whole text must match, case included, and only while the count is above 0. After that the
// same name is passed on like any other.
bool names_fake_file(const qpx_call &call) {
  return fake_file_served() && strcmp(call.text, FAKE_FILE_NAME) == 0;
}
// -1 means that no descriptor is handed out. fdsc is an unsigned 16-bit word, so it compares as 0
// to 65535.
bool is_fake_desc(const qpx_call &call) {
  return fake_file_desc != -1 && call.req->fdsc == fake_file_desc;
}
// The sign matters for backward seeks: 0xFFFFFFF0 becomes -16. QPX_NO_OFFSET becomes -1.
long signed_offset(const qpx_call &call) { return static_cast<int32_t>(call.req->offset); }

// Relies on qpx_server having cleared the reply header: res is already 0, which is RESP_SUCCESS.
qpx_packet *serve_success(qpx_call &call) { return call.reply; }

qpx_packet *serve_get_init(qpx_call &call) {
  get_init(call.req, call.reply);
  return call.reply;
}

// Runs before qpx_server records this request's own response, so qpx_last_error still holds the
// code of an earlier request.
qpx_packet *serve_get_ext_error(qpx_call &call) {
  qpx_get_ext_error(call.reply);
  return call.reply;
}

qpx_packet *serve_open(qpx_call &call) {
  if (names_fake_file(call)) {
    // Kept so that later requests on this descriptor can be told from those on host files.
    fake_file_desc = fake_open(call.reply);
    return call.reply;
  }
  return fsio_open(call);
}

qpx_packet *serve_close(qpx_call &call) {
  if (fake_file_served() && is_fake_desc(call)) {
    // The descriptor is needed for the close, so it is reset last. From a count of 2, the first
    // close leaves 1 and the name can be opened again; the second leaves 0 and names_fake_file
    // stops matching.
    fake_close(fake_file_desc, call.reply);
    fake_file_mode--;
    fake_file_desc = -1;
    return call.reply;
  }
  return fsio_close(call);
}

qpx_packet *serve_read_seq(qpx_call &call) {
  if (fake_file_served() && is_fake_desc(call)) {
    // The position moves only when the feature flag is set and the request carries an offset.
    // Otherwise the read is made without a seek, and with QPX_NO_OFFSET it is given -1.
    if ((bridge_ver_flags & QPX_FEAT_FAST_LSEEK) && call.req->offset != QPX_NO_OFFSET)
      fake_lseek(fake_file_desc, signed_offset(call), call.reply);
    fake_read(fake_file_desc, call.req->b_cnt, signed_offset(call), call.reply);
    return call.reply;
  }
  return fsio_read_seq(call);
}

// A read acknowledged as if it were the rest of a transfer.
qpx_packet *serve_read_ack(qpx_call &call) {
  if (dbgEnable & QPX_LOG_REQUESTS)
    debug_printf("read_mtf(%s)\n", call.req->req == REQ_READ_SEQ ? "seq" : "ran");
  // The cleared xmitCode would read as QPX_XMIT_ACK, so the refusal sets a transfer code of its
  // own.
  call.reply->res = RESP_INVALID_FUNCTION;
  call.reply->xmitCode = QPX_XMIT_NEW;
  return call.reply;
}

qpx_packet *serve_lseek(qpx_call &call) {
  if (is_fake_desc(call)) {
    fake_lseek(fake_file_desc, signed_offset(call), call.reply);
    return call.reply;
  }
  return fsdir_lseek(call);
}

qpx_packet *serve_search(qpx_call &call) {
  if (names_fake_file(call)) {
    fake_search(call.reply);
    return call.reply;
  }
  return fsdir_search_first(call);
}

// Switches the record-lock trace to the program's log, or off.
qpx_packet *serve_set_sdebug(qpx_call &call) {
  call.reply->res = RESP_SUCCESS;
  // The value stays 0 when dbgEnable is 0; otherwise it carries the logFile pointer as an integer.
  // A failure of rlockSetOption is only logged, so the reply is RESP_SUCCESS either way.
  rlockOption option{RLOPT_TRACE, 0};
  if (dbgEnable != 0) {
    debug_printf("Enabling package logging\n");
    option.value = reinterpret_cast<uintptr_t>(logFile);
  } else {
    debug_printf("Disabling package logging\n");
  }
  if (rlockSetOption(&option) != 0) debug_printf("Unable to set RLOCK logging option\n");
  return call.reply;
}

constexpr bool PATH = true;  // the row's requests name a path on the current drive
constexpr bool ANY = false;  // they work on open files, or on nothing of a drive

// Columns: NEW, NEW_MTF, EXT_MTF, EXT, ACK; then whether the request names a path.
const qpx_route routes[] = {
    {REQ_EXIT, {fsdir_exit}, ANY},
    {REQ_QPX_CREATE, {fsio_create}, PATH},
    {REQ_QPX_DELETE, {fsdir_delete}, PATH},
    {REQ_OLD_OPEN, {serve_open}, PATH},
    {REQ_NEW_CLOSE, {serve_close}, ANY},
    {REQ_READ_SEQ, {serve_read_seq, nullptr, nullptr, nullptr, serve_read_ack}, ANY},
    {REQ_READ_RAN, {fsio_read_ran, nullptr, nullptr, nullptr, serve_read_ack}, ANY},
    {REQ_WRITE_SEQ, {fsio_write, fsio_write_first, fsio_write_middle, fsio_write_last}, ANY},
    {REQ_WRITE_RAN, {fsio_write, fsio_write_first, fsio_write_middle, fsio_write_last}, ANY},
    {REQ_CHDIR, {fsdir_chdir}, PATH},
    {REQ_MKDIR, {fsdir_mkdir}, PATH},
    {REQ_RMDIR, {fsdir_rmdir}, PATH},
    {REQ_CHMOD, {fsdir_chmod}, PATH},
    {REQ_RENAME, {fsdir_rename}, PATH},
    {REQ_SEARCH, {serve_search}, PATH},
    {REQ_NEXT_SEARCH, {fsdir_search_next}, ANY},
    {REQ_TIME_DATE, {fsio_time_date}, ANY},
    {REQ_NEW_OPEN, {serve_open}, PATH},
    {REQ_FS_STATUS, {fsdir_fs_status}, PATH},
    {REQ_SET_STATUS, {fsdir_set_status}, PATH},
    {REQ_FILE_SIZE, {fsdir_file_size}, PATH},
    {REQ_L_SEEK, {serve_lseek}, ANY},
    {REQ_NEXT_FIND, {fsdir_search_next}, ANY},
    {REQ_GETWD, {fsdir_getwd}, PATH},
    {REQ_DISCONNECT, {serve_success}, ANY},
    {REQ_OLD_CLOSE, {serve_close}, ANY},
    {REQ_LOCK_MODE, {serve_success}, ANY},
    {REQ_GET_INIT_DATA, {serve_get_init}, ANY},
    {REQ_DEVICE_INFO_C, {fsdir_device_info}, ANY},
    {REQ_LOCK, {fsdir_lock}, ANY},
    {REQ_GET_EXT_ERROR, {serve_get_ext_error}, ANY},
    {REQ_CONSOLE_READ, {fsio_console_read}, ANY},
    {REQ_UEXEC, {serve_uexec, serve_uexec_first, serve_uexec_middle, serve_uexec_last}, ANY},
    {REQ_UWAIT, {serve_uwait}, ANY},
    {REQ_UKILL, {serve_ukill}, ANY},
    {REQ_MAPNAME, {serve_mapname}, PATH},
    {REQ_SET_SDEBUG, {serve_set_sdebug}, ANY},
    {REQ_RENAME_NEW, {fsdir_rename}, PATH},
    {REQ_FIND_FIRST, {serve_search}, PATH},
    {REQ_GET_SITE_ATTR, {serve_site_attr}, ANY},
    {REQ_DOS_NLS_INFO, {serve_nls_info}, ANY},
    {REQ_ENV_VALUE, {serve_env_value}, ANY},
    {REQ_EXT_OPEN_CREATE, {fsio_opencreate}, PATH},
    {REQ_SPOOL, {serve_spool}, ANY},
};

}  // namespace

// Rows are tried in order, so a second row for the same code would never be reached. Cells left
// out of a row are null by aggregate initialization, and dispatch treats them like a missing row:
// REQ_WRITE_SEQ as FORM_ACK is invalid, and so is REQ_IPC, which has no row.
const qpx_route *qpx_find_route(uint8_t req) {
  for (const qpx_route &r : routes)
    if (r.req == req) return &r;
  return nullptr;
}

// An open of the generated file passes even on a refused drive, because serve_open answers it
// without fsio_open. Once fake_file_mode is down to 0, the same name needs its drive again.
bool qpx_needs_drive(const qpx_route &route, const qpx_call &call) {
  return route.names_path && !names_fake_file(call);
}
