/*
 * Writes trace lines for requests, showing the header words by the meaning that the request code
 * gives them, since f_size, offset and mode carry different things from one request to the next.
 * log_request is the entry: it sends a whole request to log_new and a part of a multi-packet
 * transfer to log_multi, and both only read the call. dispatch calls it before looking up a route,
 * so a request that is then answered as invalid, such as REQ_IPC, can still leave its line.
 */
#include "qpx_reqlog.h"

#include <cstring>

#include "qpx_log.h"
#include "vxllog.h"

namespace {

// Widens a header word to the unsigned long that %lx and %#lx take; a bare uint32_t would not
// match the format where long has 64 bits.
unsigned long ul(uint32_t v) { return v; }
// The step through int32_t turns the top bit into a sign: 0xFFFFFFFF gives -1, not 4294967295,
// where long has 64 bits.
long sl(uint32_t v) { return static_cast<int32_t>(v); }

// The second of two NUL-separated names in the text, "" when there is none.
const char *second_name(const qpx_call &call) {
  // For the text A, NUL, B, text_len is 3 and first is 1, so the result points at B. For a lone A,
  // first equals text_len, and stepping on would pass the terminator that take_request added.
  size_t first = strlen(call.text);
  return first < call.text_len ? call.text + first + 1 : "";
}

// Picks the format by request code. A code without a case, such as REQ_SET_SDEBUG or
// REQ_DOS_NLS_INFO, leaves no line here. t can be printed in any case, since take_request leaves
// an empty string for reads and writes.
void log_new(const qpx_call &call) {
  const qpx_packet &p = *call.req;
  const char *t = call.text;
  switch (p.req) {
    case REQ_GET_INIT_DATA:
      debug_printf("get init data: %s mode %#x pid %#x attr %#x\n", t, p.mode, p.pid, p.attr);
      break;
    case REQ_DEVICE_INFO_C: debug_printf("deviceinfo: fdsc %#x\n", p.fdsc); break;
    case REQ_OLD_OPEN:
    case REQ_NEW_OPEN:
      debug_printf("%s: %s mode %#x pid %#x attr %#x lfn mode %#lx\n",
                   p.req == REQ_OLD_OPEN ? "old_open" : "new_open", t, p.mode, p.pid, p.attr,
                   ul(p.f_size));
      break;
    case REQ_EXT_OPEN_CREATE:
      // Two words change their meaning for this request: f_size is shown as ir_attr and b_cnt as
      // the action.
      debug_printf("ext_open_create: %s pid %#x mode %#x attr %#x ir_attr %#lx action %#x\n", t,
                   p.pid, p.mode, p.attr, ul(p.f_size), p.b_cnt);
      break;
    case REQ_SPOOL: debug_printf("print_spool: %s\n", t); break;
    case REQ_QPX_CREATE:
      debug_printf("create: %s pid %#x mode %#x attr %#x lfn mode %#lx\n", t, p.pid, p.mode,
                   p.attr, ul(p.f_size));
      break;
    case REQ_READ_RAN:
      // A read shows its count from b_cnt, while the random write below shows t_cnt. In the four
      // read and write cases f_size is printed as the address of the data.
      debug_printf("ran_read_new:fdsc %#x cnt %#x off %lx addr %lx\n", p.fdsc, p.b_cnt,
                   ul(p.offset), ul(p.f_size));
      break;
    case REQ_READ_SEQ:
      debug_printf("read_new: fdsc %#x cnt %#x off %lx addr %lx\n", p.fdsc, p.b_cnt, ul(p.offset),
                   ul(p.f_size));
      break;
    case REQ_WRITE_RAN:
      debug_printf("ran_write_new:fdsc %#x cnt %#x off %lx addr %lx\n", p.fdsc, p.t_cnt,
                   ul(p.offset), ul(p.f_size));
      break;
    case REQ_WRITE_SEQ:
      debug_printf("write: fdsc %#x bcnt %d tcnt %d off %lx addr %lx\n", p.fdsc, p.b_cnt, p.t_cnt,
                   ul(p.offset), ul(p.f_size));
      break;
    case REQ_NEW_CLOSE:
    case REQ_OLD_CLOSE:
      debug_printf("%s: fdsc %d size %lx mode %d pid %d\n",
                   p.req == REQ_NEW_CLOSE ? "new_close" : "old_close", p.fdsc, ul(p.f_size),
                   p.mode, p.pid);
      break;
    case REQ_QPX_DELETE:
      debug_printf("delete: %s attr %#x, lfn mode %#lx\n", t, p.attr, ul(p.f_size));
      break;
    case REQ_CHDIR: debug_printf("chdir: %s lfn mode %#lx\n", t, ul(p.f_size)); break;
    case REQ_MKDIR: debug_printf("mkdir: %s, lfn mode %#lx\n", t, ul(p.f_size)); break;
    case REQ_RMDIR: debug_printf("rmdir: %s, lfn mode %#lx\n", t, ul(p.f_size)); break;
    case REQ_GETWD: debug_printf("getwd:\n"); break;
    case REQ_RENAME:
    case REQ_RENAME_NEW:
      // Two names need two long-name modes, so offset carries the one for the second name instead
      // of a file position.
      debug_printf("rename: %s to %s, mode %d, lfn mode s:%#lx, d:%#lx\n", t, second_name(call),
                   p.mode, ul(p.f_size), ul(p.offset));
      break;
    case REQ_SEARCH:
    case REQ_FIND_FIRST:
      debug_printf("search: %s mode %#x lfn mode %#lx attr %#x pid %#x\n", t, p.mode,
                   ul(p.f_size), p.attr, p.pid);
      break;
    case REQ_NEXT_SEARCH:
    case REQ_NEXT_FIND:
      debug_printf("search/find next: ptrn %s id %#x off %lx mode %#x attr %#x pid %#x\n", t,
                   p.fdsc, ul(p.offset), p.mode, p.attr, p.pid);
      break;
    case REQ_FILE_SIZE: debug_printf("file_size: of %s rec size %#x\n", t, p.b_cnt); break;
    case REQ_CHMOD:
      debug_printf("chmod: mode=%d attr=%#x file=%s lfn mode=%#lx\n", p.mode, p.attr, t,
                   ul(p.f_size));
      break;
    case REQ_SET_STATUS:
      // The mode is shown in octal, so 420 prints as 0644.
      debug_printf("set_status: file %s mode %#o lfn mode %#x\n", t, p.mode,
                   static_cast<unsigned>(p.f_size));
      break;
    case REQ_EXIT: debug_printf("Exit on process id %#x mode %d.:\n", p.pid, p.mode); break;
    case REQ_FS_STATUS: debug_printf("fs_status:\n"); break;
    case REQ_L_SEEK:
      debug_printf("lseek: fdsc %#x off %lx whence %#x\n", p.fdsc, ul(p.offset), p.mode);
      break;
    case REQ_TIME_DATE: debug_printf("timeDate: fdsc %#x\n", p.fdsc); break;
    case REQ_LOCK_MODE: debug_printf("lockMode: %d\n", p.mode); break;
    case REQ_DISCONNECT: debug_printf("disconnect\n"); break;
    case REQ_LOCK:
      debug_printf("lock: %#x %d. %lx %lx\n", p.fdsc, p.mode, ul(p.offset), ul(p.f_size));
      break;
    case REQ_GET_EXT_ERROR: debug_printf("get extended error: %#x\n", p.fdsc); break;
    case REQ_UEXEC:
      // f_size and offset hold plain integers here, not a file size and position, and are cast to
      // int to match %d.
      debug_printf("uexec: cmd %s ** msize %d flag %d asize %d evo %d\n", t, p.t_cnt, p.mode,
                   static_cast<int>(p.f_size), static_cast<int>(p.offset));
      break;
    // There is no newline here or in the two cases below, so the next text logged continues the
    // line.
    case REQ_IPC: debug_printf("IPC: "); break;
    case REQ_UWAIT: debug_printf("uwait: "); break;
    case REQ_UKILL: debug_printf("ukill: "); break;
    case REQ_CONSOLE_READ:
      debug_printf("console read:fdsc %#x dosfunc %#x flush %#x maxc %d\n", p.fdsc, p.mode,
                   p.attr, p.b_cnt);
      break;
    case REQ_MAPNAME: debug_printf("mapname\n"); break;
    case REQ_GET_SITE_ATTR: debug_printf("get version string:\n"); break;
    case REQ_ENV_VALUE: debug_printf("get environment value: name '%s'\n", t); break;
  }
}

// Parts of a multi-packet transfer: writes, program starts and IPC.
void log_multi(const qpx_call &call, qpx_form form) {
  const qpx_packet &p = *call.req;
  // Both word lists are indexed by form: FORM_FIRST is 1, FORM_MIDDLE 2 and FORM_LAST 3. Slot 0
  // belongs to FORM_NEW, which goes to log_new. FORM_ACK is 4 and would lie past the end, so
  // log_request has to keep it out.
  static const char *const write_words[] = {nullptr, "write_st", "write_mtf", "write_end"};
  static const char *const ipc_words[] = {nullptr, "ipc_new: ", "ipc_ext: ", "ipc_end: "};
  switch (p.req) {
    case REQ_WRITE_RAN:
      // The first part of a random write has a line of its own. Its later parts share the
      // sequential line, so "write_st" is printed for REQ_WRITE_SEQ alone.
      if (form == FORM_FIRST) {
        debug_printf("ran_write_new: fdsc %#x cnt %#x off %lx\n", p.fdsc, p.b_cnt, ul(p.offset));
        break;
      }
      [[fallthrough]];
    case REQ_WRITE_SEQ:
      debug_printf("%s: fdsc %#x bcnt %#x tcnt %#x off %lx\n", write_words[form], p.fdsc, p.b_cnt,
                   p.t_cnt, ul(p.offset));
      break;
    case REQ_UEXEC: debug_printf("uexec_mtf\n"); break;
    case REQ_IPC: debug_printf("%s", ipc_words[form]); break;
  }
}

}  // namespace

void log_request(const qpx_call &call, qpx_form form) {
  const qpx_packet &p = *call.req;
  // This stands before the mask test so that locks are traced without QPX_LOG_REQUESTS too. With
  // that bit set, log_new adds a second line, where offset and size appear in hex instead of
  // signed decimal.
  if (form == FORM_NEW && p.req == REQ_LOCK)
    debug_printf("LOCK: fdsc: %d  mode: %d  offset: %ld  size: %ld\n", p.fdsc, p.mode,
                 sl(p.offset), sl(p.f_size));
  if (!(dbgEnable & QPX_LOG_REQUESTS)) return;
  // An acknowledgement gets no line here; serve_read_ack writes one for reads.
  if (form == FORM_NEW) log_new(call);
  else if (form != FORM_ACK) log_multi(call, form);
}
