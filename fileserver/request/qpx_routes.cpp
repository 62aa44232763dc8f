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
bool is_fake_desc(const qpx_call &call) {
  return fake_file_desc != -1 && call.req->fdsc == fake_file_desc;
}
long signed_offset(const qpx_call &call) { return static_cast<int32_t>(call.req->offset); }

qpx_packet *serve_success(qpx_call &call) { return call.reply; }

qpx_packet *serve_get_init(qpx_call &call) {
  get_init(call.req, call.reply);
  return call.reply;
}

qpx_packet *serve_get_ext_error(qpx_call &call) {
  qpx_get_ext_error(call.reply);
  return call.reply;
}

qpx_packet *serve_open(qpx_call &call) {
  if (fake_file_served() && strcmp(call.text, FAKE_FILE_NAME) == 0) {
    fake_file_desc = fake_open(call.reply);
    return call.reply;
  }
  return fsio_open(call);
}

qpx_packet *serve_close(qpx_call &call) {
  if (fake_file_served() && is_fake_desc(call)) {
    fake_close(fake_file_desc, call.reply);
    fake_file_mode--;
    fake_file_desc = -1;
    return call.reply;
  }
  return fsio_close(call);
}

qpx_packet *serve_read_seq(qpx_call &call) {
  if (fake_file_served() && is_fake_desc(call)) {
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
  if (fake_file_served() && strcmp(call.text, FAKE_FILE_NAME) == 0) {
    fake_search(call.reply);
    return call.reply;
  }
  return fsdir_search_first(call);
}

// Switches the record-lock trace to the program's log, or off.
qpx_packet *serve_set_sdebug(qpx_call &call) {
  call.reply->res = RESP_SUCCESS;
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

// Columns: NEW, NEW_MTF, EXT_MTF, EXT, ACK.
const qpx_route routes[] = {
    {REQ_EXIT, {fsdir_exit}},
    {REQ_QPX_CREATE, {fsio_create}},
    {REQ_QPX_DELETE, {fsdir_delete}},
    {REQ_OLD_OPEN, {serve_open}},
    {REQ_NEW_CLOSE, {serve_close}},
    {REQ_READ_SEQ, {serve_read_seq, nullptr, nullptr, nullptr, serve_read_ack}},
    {REQ_READ_RAN, {fsio_read_ran, nullptr, nullptr, nullptr, serve_read_ack}},
    {REQ_WRITE_SEQ, {fsio_write, fsio_write_first, fsio_write_middle, fsio_write_last}},
    {REQ_WRITE_RAN, {fsio_write, fsio_write_first, fsio_write_middle, fsio_write_last}},
    {REQ_CHDIR, {fsdir_chdir}},
    {REQ_MKDIR, {fsdir_mkdir}},
    {REQ_RMDIR, {fsdir_rmdir}},
    {REQ_CHMOD, {fsdir_chmod}},
    {REQ_RENAME, {fsdir_rename}},
    {REQ_SEARCH, {serve_search}},
    {REQ_NEXT_SEARCH, {fsdir_search_next}},
    {REQ_TIME_DATE, {fsio_time_date}},
    {REQ_NEW_OPEN, {serve_open}},
    {REQ_FS_STATUS, {fsdir_fs_status}},
    {REQ_SET_STATUS, {fsdir_set_status}},
    {REQ_FILE_SIZE, {fsdir_file_size}},
    {REQ_L_SEEK, {serve_lseek}},
    {REQ_NEXT_FIND, {fsdir_search_next}},
    {REQ_GETWD, {fsdir_getwd}},
    {REQ_DISCONNECT, {serve_success}},
    {REQ_OLD_CLOSE, {serve_close}},
    {REQ_LOCK_MODE, {serve_success}},
    {REQ_GET_INIT_DATA, {serve_get_init}},
    {REQ_DEVICE_INFO_C, {fsdir_device_info}},
    {REQ_LOCK, {fsdir_lock}},
    {REQ_GET_EXT_ERROR, {serve_get_ext_error}},
    {REQ_CONSOLE_READ, {fsio_console_read}},
    {REQ_UEXEC, {serve_uexec, serve_uexec_first, serve_uexec_middle, serve_uexec_last}},
    {REQ_UWAIT, {serve_uwait}},
    {REQ_UKILL, {serve_ukill}},
    {REQ_MAPNAME, {serve_mapname}},
    {REQ_SET_SDEBUG, {serve_set_sdebug}},
    {REQ_RENAME_NEW, {fsdir_rename}},
    {REQ_FIND_FIRST, {serve_search}},
    {REQ_GET_SITE_ATTR, {serve_site_attr}},
    {REQ_DOS_NLS_INFO, {serve_nls_info}},
    {REQ_ENV_VALUE, {serve_env_value}},
    {REQ_EXT_OPEN_CREATE, {fsio_opencreate}},
    {REQ_SPOOL, {serve_spool}},
};

}  // namespace

const qpx_route *qpx_find_route(uint8_t req) {
  for (const qpx_route &r : routes)
    if (r.req == req) return &r;
  return nullptr;
}
