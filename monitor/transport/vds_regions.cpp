// Region descriptors: checking them against the image, zeroing, copying and
// the log dump.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "packets.h"
#include "vds.h"

namespace {

// Shares a field with the region size, so vds_dump masks it out before printing the size.
constexpr uint32_t ED_DISABLED = 0x80000000u;
// Lists handed out by vds_regions point here, so callers have nothing to release.
vds_span spans[VDS_MAX_REGIONS];

// Takes one copy of the header, so the values checked are the values used, and the descriptor need
// not be aligned.
edds header_of(const edds *ed) {
  edds h;
  memcpy(&h, ed, sizeof h);
  return h;
}

// Bytes from the descriptor to the end of guest memory, or of the transport
// request it lies in.
uint32_t desc_room(const edds *ed) {
  // Room 0 means the address is not in guest memory; only then is the transport request tried.
  uint32_t room = guest_view_room(ed);
  return room != 0 ? room : ztp_packet_room(ed);
}

}  // namespace

int vds_regions(const edds *ed, vds_list *out) {
  uint32_t room = desc_room(ed);
  // The header must fit before its region count can be read.
  if (room < sizeof(edds)) return EFAULT;
  edds h = header_of(ed);
  // This limit also keeps the loop below inside the spans array.
  if (h.ed_num_used > h.ed_num_avail || h.ed_num_used > VDS_MAX_REGIONS) return EINVAL;
  if (room < sizeof(edds) + uint32_t{h.ed_num_used} * sizeof(edds_region)) return EFAULT;
  uint32_t total = 0;
  for (int i = 0; i < h.ed_num_used; i++) {
    edds_region r;
    memcpy(&r, &edds_regions(ed)[i], sizeof r);
    uint8_t *at = guest_view_at(r.edp_paddr, r.edp_size);
    if (at == nullptr) return EFAULT;
    // Regions may overlap or repeat, so their sum can pass 32 bits even though each one fits the
    // image.
    if (r.edp_size > UINT32_MAX - total) return EINVAL;
    total += r.edp_size;
    spans[i] = {at, r.edp_size};
  }
  *out = {spans, h.ed_num_used, total};
  return 0;
}

int vds_zero(const edds *ed, uint32_t offset, uint32_t count) {
  vds_list list;
  int err = vds_regions(ed, &list);
  // Subtracting avoids the wrap that offset + count could have. With 30 bytes in all, offset 20
  // and count 11, 11 exceeds the 10 that are left.
  if (err == 0 && (offset > list.total || count > list.total - offset)) err = EINVAL;
  mon_log(MON_LOG_VDMA, "vds_zero(%lx, %u, %u): %d regions\n", reinterpret_cast<unsigned long>(ed),
          offset, count, err == 0 ? list.count : -1);
  if (err != 0) {
    errno = err;
    return -1;
  }
  uint32_t pos = 0;
  for (int i = 0; i < list.count && count > 0; i++) {
    const vds_span &s = list.spans[i];
    if (offset >= pos + s.size) {
      pos += s.size;
      continue;
    }
    // Only the first region touched can start in its middle. For three regions of 10 with offset 7
    // and count 15, from is 7, 0, 0 and n is 3, 10, 2.
    uint32_t from = offset > pos ? offset - pos : 0;
    uint32_t n = s.size - from < count ? s.size - from : count;
    memset(s.at + from, 0, n);
    count -= n;
    pos += s.size;
  }
  return 0;
}

int vds_copy_buffer(void *buffer, const edds *ed, int direction, int32_t count) {
  vds_list list;
  int err = vds_regions(ed, &list);
  if (err != 0) {
    errno = err;
    return -1;
  }
  uint32_t left = count < 0 ? list.total : static_cast<uint32_t>(count);
  // A count that is too large is cut down here, not refused as in vds_zero and vds_io.
  if (left > list.total) {
    mon_log(MON_LOG_VDMA, "vds_copy_buffer:ERROR: count>edds size\n");
    left = list.total;
  }
  uint8_t *b = static_cast<uint8_t *>(buffer);
  uint32_t done = 0;
  for (int i = 0; i < list.count && done < left; i++) {
    uint32_t n = list.spans[i].size < left - done ? list.spans[i].size : left - done;
    if (direction == VDS_TO_BUFFER) memcpy(b + done, list.spans[i].at, n);
    else memcpy(list.spans[i].at, b + done, n);
    done += n;
  }
  return static_cast<int>(done);
}

void vds_free(void *buffer) {
  if (buffer != nullptr) free(buffer);
}

// Does not go through vds_regions, so a descriptor that would be refused can still be shown.
void vds_dump(const edds *ed) {
  if (desc_room(ed) < sizeof(edds)) {
    mon_log(MON_LOG_VDMA, "    VDS descriptor outside guest memory\n");
    return;
  }
  edds h = header_of(ed);
  mon_log(MON_LOG_VDMA, "    VDS %s\n", (h.ed_region_size & ED_DISABLED) ? "Disabled" : "Enabled");
  mon_log(MON_LOG_VDMA, "    ed_region_size = %-5lx ed_segment:offset = %x:%lx\n",
          static_cast<unsigned long>(h.ed_region_size & ~ED_DISABLED), h.ed_segment,
          static_cast<unsigned long>(h.ed_offset));
  mon_log(MON_LOG_VDMA, "    ed_num_avail = %-2x      ", h.ed_num_avail);
  mon_log(MON_LOG_VDMA, "ed_num_used = %x\n", h.ed_num_used);
  uint32_t shown = desc_room(ed) - sizeof(edds);
  // Stops at the end of the memory holding the descriptor, whatever number of regions the header
  // claims.
  for (int i = 0; i < h.ed_num_used && (i + 1) * sizeof(edds_region) <= shown; i++) {
    edds_region r;
    memcpy(&r, &edds_regions(ed)[i], sizeof r);
    mon_log(MON_LOG_VDMA, "    edp_paddr[%d] = %-8x", i, r.edp_paddr);
    mon_log(MON_LOG_VDMA, "edp_size[%d] = %x\n", i, r.edp_size);
  }
}
