// MAPNAME: a name between its DOS, long-name and host forms.
#include <cstring>

#include "names/name_map.h"
#include "names/name_nls.h"
#include "names/name_xlate.h"
#include "request/monitor_services.h"
#include "request/site_features.h"
#include "site_attr.h"
#include "vxllog.h"

namespace {

enum : uint16_t {
  MAP_IN_HOST = 0x1,
  MAP_OUT_MASK = 0x6,
  MAP_OUT_HOST = 0x0,
  MAP_OUT_LFN = 0x2,
  MAP_OUT_83 = 0x4,
};

void fail(qpx_packet *reply, uint8_t res, const char *why) {
  debug_printf("%s", why);
  reply->t_cnt = 0;
  reply->res = res;
}

}  // namespace

// Goes through the host form in every case: the input is first converted into host, then host into
// the wanted form in out. Both buffers are static, so each call overwrites them and two calls must
// not overlap.
void qpx_mapname(const char *name, uint16_t mode, uint32_t reply_room, qpx_packet *reply) {
  static char host[NAME_PATH_BUF], out[NAME_PATH_BUF];
  reply->xmitCode = QPX_XMIT_NEW;
  int rc;
  if (mode & MAP_IN_HOST) {
    debug_printf("Input: Unix\n");
    rc = cvt_to_unix(name, host);
    for (char *p = host; rc == 0 && *p; p++)
      if (*p == '\\') *p = '/';
  } else {
    debug_printf("Input: MS-DOS\n");
    // The client's WIN4 feature decides whether a DOS input name is taken as a long name or as an
    // 8.3 name.
    const uint32_t cvt = (bridge_ver_flags & QPX_FEAT_WIN4) ? FCVT_LFN | FCVT_EXISTS
                                                            : FCVT_8_3 | FCVT_EXISTS;
    rc = cvt_fname_to_unix(cvt, name, host);
  }
  if (rc != 0) return fail(reply, RESP_FILE_NOT_FOUND, "Input conversion failed\n");

  // The mask leaves 0, 2, 4 or 6. Mode 0x7, for example, gives 6, which names no form and ends in
  // RESP_DATA_INVALID.
  switch (mode & MAP_OUT_MASK) {
    case MAP_OUT_HOST:
      debug_printf("Output: Unix\n");
      rc = cvt_to_dos(host, out);
      break;
    case MAP_OUT_LFN:
      debug_printf("Output: LFN\n");
      rc = cvt_fname_to_dos(FCVT_LFN, cwd_get(), host, out, 0);
      break;
    case MAP_OUT_83:
      debug_printf("Output: 8.3\n");
      rc = cvt_fname_to_dos(FCVT_8_3, cwd_get(), host, out, 0);
      break;
    default:
      return fail(reply, RESP_DATA_INVALID, "Output: ?\n");
  }
  const size_t len = rc == 0 ? strnlen(out, sizeof out) : 0;
  // The terminating NUL is sent and counted too, so a name of 11 characters needs a reply_room of
  // at least 12.
  if (rc != 0 || len + 1 > reply_room)
    return fail(reply, RESP_FILE_NOT_FOUND, "Output conversion failed\n");
  memcpy(qpx_text(reply), out, len + 1);
  reply->t_cnt = static_cast<uint16_t>(len + 1);
  reply->res = RESP_SUCCESS;
}
