/*
 * Turns a guest's socket call block into host-side arguments and carries the output back.
 * convert_params keeps plain values and passes other slots to get_win_ptr, which yields a direct
 * pointer into guest memory for one region or a gathered copy for several. Writes to a copy reach
 * the guest only through copyout_params, so that has to run after the call.
 */
#include "call_params.h"

#include <cstring>

#include "vxllog.h"

bool get_win_ptr(uint32_t at, WinBuffer *out) {
  // A call's buffer is at least one region, within ed_region_size.
  if (!read_edds(at, &out->edds) || out->edds.num_used == 0 || out->edds.bytes > out->edds.region_size) {
    debug_printf("GetWinPtr: bogus edds struct at %x\n", at);
    return false;
  }
  const edds_region &first = out->edds.regions[0];
  if (out->edds.num_used == 1) {
    out->data = guest_ptr(first.edp_paddr, first.edp_size);
    out->size = first.edp_size;
    debug_printf("GetWinPtr: numUsed = 1, physReg[0].addr = %x, ret = %p\n", first.edp_paddr,
                 static_cast<void *>(out->data));
    return true;
  }
  debug_printf("GetWinPtr: More than 1 physical region, regionSize = %u\n", out->edds.region_size);
  out->gathered = true;
  // The cast loses nothing: bytes is at most region_size, which has its top bit cleared.
  uint32_t bytes = uint32_t(out->edds.bytes);
  // Regions may all be empty; one spare byte keeps data non-null.
  out->copy.assign(bytes ? bytes : 1, 0);
  out->data = out->copy.data();
  out->size = bytes;
  copy_phys_reg(out, false);
  return true;
}

void copy_phys_reg(WinBuffer *buf, bool from_host) {
  debug_printf("CopyPhysReg, fromUnix=%d\n", from_host ? 1 : 0);
  uint8_t *host = buf->copy.data();
  for (uint16_t i = 0; i < buf->edds.num_used; ++i) {
    const edds_region &r = buf->edds.regions[i];
    uint8_t *guest = guest_ptr(r.edp_paddr, r.edp_size);
    if (!guest) return;  // checked when the buffer was made
    debug_printf("dest=%p, src=%p, len=%x\n", static_cast<void *>(from_host ? guest : host),
                 static_cast<void *>(from_host ? host : guest), r.edp_size);
    if (from_host) memcpy(guest, host, r.edp_size);
    else memcpy(host, guest, r.edp_size);
    // The copy is packed in list order: after a first region of 0x1000 bytes, the second starts at
    // copy + 0x1000.
    host += r.edp_size;
  }
}

void convert_params(const SocketCallParams &block, CallArgs *args) {
  // Flags are only ever set here, not reset, so args must come in fresh.
  args->count = block.count;
  for (uint32_t i = 0; i < SOCKET_CALL_SLOTS; ++i) {
    if (i >= block.count) {
      debug_printf("Param %u not used\n", i);
      continue;
    }
    args->value[i] = block.param[i].value;
    args->kind[i] = block.param[i].kind;
    if (block.param[i].kind == PARM_VAL) {
      debug_printf("Param %u PARM_VAL: 0x%x\n", i, block.param[i].value);
      continue;
    }
    args->is_buffer[i] = true;
    // A bad buffer does not stop the loop; the caller has to test bad_buffer before using the
    // arguments.
    if (!get_win_ptr(block.param[i].value, &args->buffer[i])) args->bad_buffer = true;
    debug_printf("Param %u WinPtr: %p\n", i, static_cast<void *>(args->buffer[i].data));
  }
  args->result_kind = block.ret.kind;
  if (block.ret.kind == PARM_VAL) {
    debug_printf("Retval ptr PARM_VAL: 0x%x\n", block.ret.value);
    return;
  }
  args->result_in_buffer = true;
  if (!get_win_ptr(block.ret.value, &args->result)) args->bad_buffer = true;
  debug_printf("Retval WinPtr: %p\n", static_cast<void *>(args->result.data));
}

void copyout_params(CallArgs *args) {
  for (uint32_t i = 0; i < SOCKET_CALL_SLOTS; ++i)
    if (args->is_buffer[i] && args->kind[i] == PARM_OUT && args->buffer[i].gathered)
      copy_phys_reg(&args->buffer[i], true);
  if (args->result_in_buffer && args->result_kind == PARM_OUT && args->result.gathered)
    copy_phys_reg(&args->result, true);
  // Clearing invalidates the data pointers of gathered buffers, so they must not be used after
  // this.
  for (WinBuffer &b : args->buffer) b.copy.clear();
  args->result.copy.clear();
}
