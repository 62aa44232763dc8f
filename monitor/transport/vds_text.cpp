// Text between host files and guest regions, translated between the DOS and
// the UNIX code sets on the way.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "kcs.h"
#include "names/name_nls.h"
#include "nls.h"
#include "vds.h"
#include "vxllog.h"

namespace {

constexpr uint16_t SUBSTITUTE_CHAR = 42;  // '*'

// Translates up to in_count bytes into room bytes; the bytes written, with the
// input used in *used, or -1. Input that does not fit is retried in halves.
int translate_part(char *out, uint32_t room, const char *in, uint32_t in_count, uint32_t *used) {
  uint32_t take = in_count < room ? in_count : room;
  while (take > 0) {
    int n = kcs_translate_bytes(out, static_cast<int>(room), in, static_cast<int>(take));
    if (n >= 0) {
      *used = static_cast<uint32_t>(kcs_input_bytes_processed);
      return n;
    }
    if (kcs_errno != KCS_ENOSPACE) return -1;
    take /= 2;
  }
  *used = 0;
  return 0;
}

// DOS text to host text in a new buffer of twice the count; nullptr when the
// code sets are the same or nothing could be translated.
char *to_unix(const char *in, uint32_t *count) {
  if (*count == 0 || strcmp(dos_table_name, unix_table_name) == 0) return nullptr;
  if (*count > UINT32_MAX / 2) return nullptr;
  char *out = static_cast<char *>(malloc(2 * size_t{*count}));
  if (out == nullptr) return nullptr;
  if (set_nls_direction(NLS_CLIENT_TO_HOST) != 0) {
    free(out);
    return nullptr;
  }
  int n = kcs_translate_bytes(out, static_cast<int>(2 * *count), in, static_cast<int>(*count));
  if (n < 0) {
    free(out);
    return nullptr;
  }
  *count = static_cast<uint32_t>(n);
  return out;
}

}  // namespace

int vds_sovan_u2d(const edds *ed, uint32_t out_max, const char *in, uint32_t in_count, uint32_t *state) {
  mon_log(MON_LOG_VDMA, "vds_sovan_u2d: outbuf=%lx, outmax=%u, inbuf=%lx, incnt=%u, jsptr=%lx\n",
          reinterpret_cast<unsigned long>(ed), out_max, reinterpret_cast<unsigned long>(in), in_count,
          reinterpret_cast<unsigned long>(state));
  if (dbgEnable & 0x80000000u) vds_dump(ed);
  vds_list list;
  int err = vds_regions(ed, &list);
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (list.count == 0 || out_max == 0) return 0;
  if (set_nls_direction(NLS_HOST_TO_CLIENT) != 0) return -1;
  kcs_set_options(0, SUBSTITUTE_CHAR, static_cast<uint16_t>(country));
  uint32_t written = 0;
  for (int i = 0; i < list.count && in_count > 0 && written < out_max; i++) {
    uint32_t room = list.spans[i].size < out_max - written ? list.spans[i].size : out_max - written;
    uint32_t used = 0;
    int n = translate_part(reinterpret_cast<char *>(list.spans[i].at), room, in, in_count, &used);
    if (n < 0) return written > 0 ? static_cast<int>(written) : -1;
    if (n == 0) break;
    written += static_cast<uint32_t>(n);
    in += used;
    in_count -= used;
  }
  return static_cast<int>(written);
}

// Always an own buffer for the caller to release, also when nothing needs
// translating: the file server frees the answer and takes nullptr as failure.
char *vds_sovan_d2u(const void **data, uint32_t *count, uint32_t *state) {
  const edds *ed = static_cast<const edds *>(*data);
  mon_log(MON_LOG_VDMA, "vds_sovan_d2u: *cpptr=%lx, *cntp=%u, jsptr=%lx\n",
          reinterpret_cast<unsigned long>(ed), *count, reinterpret_cast<unsigned long>(state));
  vds_list list;
  int err = vds_regions(ed, &list);
  if (err == 0 && *count > list.total) err = EINVAL;
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  char *gathered = static_cast<char *>(malloc(*count > 0 ? *count : 1));
  if (gathered == nullptr) {
    mon_log(MON_LOG_VDMA, "vds_sovan_d2u: Malloc for %u bytes failed\n", *count);
    errno = ENOMEM;
    return nullptr;
  }
  vds_copy_buffer(gathered, ed, VDS_TO_BUFFER, static_cast<int32_t>(*count));
  mon_log(MON_LOG_VDMA, "vds_sovan_d2u: %s case: nreg = %d, cnt = %u, new cpptr = %lx\n",
          list.count <= 1 ? "Easy" : "Hard", list.count, *count, reinterpret_cast<unsigned long>(gathered));
  char *translated = to_unix(gathered, count);
  if (translated != nullptr) {
    free(gathered);
    gathered = translated;
  }
  *data = gathered;
  return gathered;
}
