// The host side as the monitor sees it: QPXDLL32's QpxApiCall and the VM pid service.
#include <string.h>

#include "layer_parts.h"
#include "native_layer.h"
#include "qpx_api.h"

namespace {
std::vector<std::string> blocks;
uint32_t vmPid = 0;
int qpxResult = 0;
}  // namespace

void host_reset() {
  LayerLock lock;
  blocks.clear();
  vmPid = 0;
  qpxResult = 0;
}

void layer_set_vm_pid(uint32_t pid) { vmPid = pid; }
void layer_set_qpx_result(int result) { qpxResult = result; }
const std::vector<std::string>& layer_qpx_blocks() { return blocks; }

extern "C" int WINAPI QpxApiCall(void* block) {
  LayerLock lock;
  uint32_t length;
  memcpy(&length, block, sizeof length);
  blocks.emplace_back(static_cast<const char*>(block), length);
  return qpxResult;
}

uint32_t wnGetVMPid(void) { return vmPid; }
