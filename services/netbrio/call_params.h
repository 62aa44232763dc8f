// The parameters of one call: values, and the Windows buffers their region
// descriptors describe (ConvertParams, GetWinPtr, CopyPhysReg, CopyoutParams).
#pragma once

#include <cstdint>
#include <vector>

#include "guest/guest_memory.h"
#include "netbrio_abi.h"

// A Windows buffer as the host call sees it: one region in place in guest
// memory, several gathered into a host copy that goes back after the call.
struct WinBuffer {
  uint8_t *data = nullptr;
  uint32_t size = 0;          // bytes the host call may use
  bool gathered = false;
  CheckedEdds edds;
  std::vector<uint8_t> copy;  // the gathered bytes
};

struct CallArgs {
  uint32_t count = 0;
  uint32_t value[SOCKET_CALL_SLOTS] = {};
  uint32_t kind[SOCKET_CALL_SLOTS] = {};
  bool is_buffer[SOCKET_CALL_SLOTS] = {};
  WinBuffer buffer[SOCKET_CALL_SLOTS];
  bool result_in_buffer = false;  // else the block's return value field
  uint32_t result_kind = 0;
  WinBuffer result;
  bool bad_buffer = false;        // a region descriptor failed its check
};

// Fills args from the block (its first count slots, count at most 8).
void convert_params(const SocketCallParams &block, CallArgs *args);
// The buffer of the edds at guest address at; false when it fails its check.
bool get_win_ptr(uint32_t at, WinBuffer *out);
// Copies between a gathered buffer and its regions: towards the guest when
// from_host is set.
void copy_phys_reg(WinBuffer *buf, bool from_host);
// Scatters the gathered PARM_OUT buffers (and a PARM_OUT result buffer) back.
void copyout_params(CallArgs *args);
