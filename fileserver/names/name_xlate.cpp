/*
 * Translates whole paths between client and host, in opposite orders. Toward the host, code set
 * and separators change first, and then md_unmapfilename looks for the host names. Toward DOS, the
 * names are mapped first, while they are still host text split by '/', and separators and code set
 * follow. cvt_mode_of picks the mode word that steers both.
 */
#include "name_xlate.h"

#include <cstring>

#include "kcs.h"
#include "name_lookup.h"
#include "name_map.h"
#include "name_nls.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

constexpr uint32_t LFN_REQUEST_BITS = 0x14000000;  // bits 28 and 26 of the flag word

bool names_log() { return (dbgEnable & QPX_LOG_NAMES) != 0; }

void replace_all(char *s, char from, char to) {
  for (; *s != '\0'; s++)
    if (*s == from) *s = to;
}

}  // namespace

uint32_t cvt_mode_of(uint32_t lfn_word) {
  if (!client_has_win4() || !(lfn_word & LFN_REQUEST_BITS)) return FCVT_8_3;
  // Bit 28 lands on 0x0800, which is FCVT_KEEP_CASE. For 0x84000001, bits 31 and 26 give 0x0100
  // and 0x2000, and bit 0 is dropped.
  uint32_t mode = FCVT_LFN;
  // Bits 31 to 26 of the flag word carry over as 0x0100 to 0x2000.
  for (int bit = 31, flag = 0x0100; bit >= 26; bit--, flag <<= 1)
    if (lfn_word & (1u << bit)) mode |= static_cast<uint32_t>(flag);
  return mode;
}

int cvt_fname_to_unix(uint32_t cvt_mode, const char *dos_path, char *host_path) {
  if (dos_path == nullptr || host_path == nullptr) {
    debug_printf("cvt_fname_to_unix: bad args\n");
    return -1;
  }
  if (names_log()) debug_printf("cvt_fname_to_unix: cvtMode %#x dos %s\n", cvt_mode, dos_path);
  int rc = set_nls_direction(NLS_CLIENT_TO_HOST);
  if (rc != 0) return rc;
  // FCVT_KEEP_CASE and FCVT_NONE pass the letters as sent; other modes are lower-cased before any
  // host name is looked up.
  nls_options(cvt_mode != FCVT_NONE && !(cvt_mode & FCVT_KEEP_CASE) ? NLS_OPT_LOWER : NLS_OPT_PLAIN);
  rc = kcs_translate_string(host_path, NLS_TEXT_LIMIT, dos_path);
  if (rc < 0) return rc;
  replace_all(host_path, '\\', '/');
  if (names_log()) debug_printf("cvt_fname_to_unix: mapped %s\n", host_path);
  if (cvt_mode != FCVT_NONE && !md_unmapfilename(cvt_mode, cwd_get(), host_path, NAME_PATH_BUF))
    rc = -1;
  if (names_log()) debug_printf("cvt_fname_to_unix: return %d, path %s\n", rc, host_path);
  return rc;
}

int cvt_fname_to_dos(uint32_t cvt_mode, const char *base, const char *host_path, char *dos_path,
                     uint32_t inode) {
  dos_path[0] = '\0';
  if (host_path == nullptr || host_path[0] == '\0') return 0;
  if (names_log())
    debug_printf("cvt_fname_to_dos: cvtMode %d unix %s inode %ld\n", cvt_mode, host_path,
                 static_cast<long>(inode));
  char work[NAME_PATH_BUF];
  snprintf(work, sizeof work, "%s", host_path);
  int rc = 0;
  // A nonzero inode marks host_path as one directory entry, except for long-name clients, whose
  // mapping does not use the number. FCVT_NONE with an inode runs neither branch and copies the
  // name.
  if (inode == 0 || (cvt_mode & FCVT_LFN)) {
    rc = md_mapfilename(cvt_mode, base, work, sizeof work);
    if (names_log()) debug_printf("cvt_fname_to_dos: returned from mapfilename\n");
  } else if (cvt_mode != FCVT_NONE) {
    rc = mapdirent(cvt_mode, base, work, sizeof work, inode);
  }
  if (rc != 0) return rc;
  replace_all(work, '/', '\\');
  rc = cvt_to_dos(work, dos_path);
  if (names_log()) debug_printf("cvt_fname_to_dos: return %d, fname %s dos %s\n", rc, host_path, dos_path);
  return rc;
}
