/*
 * Takes the server from its argument check to its exit status. serve parses the arguments, binds
 * the packet device, maps guest memory, shakes hands with the driver, loads the plug-in and enters
 * the loop. The order matters: the block's address is resolved in mapped memory, and the plug-in's
 * capabilities are written into that block. A stage that fails ends the run with a status that
 * tells which it was.
 */
#include "soundhub_main.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio_protocol.h"
#include "mainloop.h"
#include "plugin_host.h"
#include "printmsg.h"
#include "share_block.h"
#include "vxllog.h"
#include "zpip/zpip_client.h"

const char *progName = "soundhub";
// au_log and plugin_log write through these two: a null logFile drops their lines, and dbgEnable
// selects them by mask.
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() { log_flush(); }

namespace {

// 8 and 9 are taken as well: serve passes load_plugin's statuses on unchanged.
enum ExitStatus : int {
  kServed = 0,
  kArgumentCount = 1,
  kBadVmId = 2,
  kBadMemimgFd = 3,
  kBadMemsize = 4,
  kNoDevice = 5,
  kNoMapping = 6,
  kNoHandshake = 7,
};
// 15 is 0xF, without the bits 0x10, 0x20 and 0x40, so traces and plug-in lines stay out under this
// mask.
constexpr uint32_t kDefaultLogMask = 15;

// A number in C notation (decimal, 0x hexadecimal, 0 octal) within [low, high].
bool c_number(const char *text, long long low, long long high, long long *out) {
  if (!text || !*text) return false;
  char *end;
  // strtoll leaves errno alone on success, so an old value would make a good number fail.
  errno = 0;
  long long v = strtoll(text, &end, 0);
  // A nonzero *end means trailing text: "16x" is refused, while "0x10" gives 16 and "010" gives 8.
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

int init_zpipvpi(int32_t vm86pid, uint8_t irq, uint16_t io_base) {
  ZpipStep step;
  int fd = zpip_open_bound(vm86pid, io_base, irq, &step);
  if (fd < 0 && step == ZpipStep::open) debug_printf("Couldn't open %s, errno: %d\n", ZPIP_DEVICE_PATH, errno);
  if (fd < 0 && step == ZpipStep::bind) debug_printf("ZPIP_INIT failed, errno: %d\n", errno);
  return fd;
}

// soundhub announces itself; the driver answers in kind.
bool client_up(int device) {
  uint8_t byte = AUDIO_CLIENT_UP;
  if (zpip_write(device, &byte, 1) && zpip_read(device, &byte, 1) == 1 && byte == AUDIO_CLIENT_UP) return true;
  debug_printf("Client up response expected\n");
  return false;
}

// Asks for the block until the driver answers with its address.
bool block_address(int device) {
  for (;;) {
    uint8_t byte = AUDIO_NEW_BLOCK;
    if (!zpip_write(device, &byte, 1) || zpip_read(device, &byte, 1) != 1) break;
    // Another byte is dropped and the request sent again. After a 3 the next four bytes are the
    // address, so getedds has to read them before anything else reads the device.
    if (byte == AUDIO_NEW_BLOCK) {
      if (getedds(device)) return true;
      break;
    }
  }
  debug_printf("Block address expected\n");
  return false;
}

int serve(char **argv) {
  long long vm86pid, memimg_fd, memsize;
  if (!c_number(argv[1], INT32_MIN, INT32_MAX, &vm86pid)) {
    debug_printf("Error getting vm86pid\n");
    return kBadVmId;
  }
  if (!c_number(argv[2], 0, INT32_MAX, &memimg_fd)) {
    debug_printf("Error getting mmap_fd\n");
    return kBadMemimgFd;
  }
  if (!c_number(argv[3], 0, UINT32_MAX, &memsize)) {
    debug_printf("Error getting memsize\n");
    return kBadMemsize;
  }
  debug_printf("Starting audio server: %s %s %s %s\n", argv[0], argv[1], argv[2], argv[3]);
  int device = init_zpipvpi(int32_t(vm86pid), SOUNDHUB_IRQ, SOUNDHUB_IO_BASE);
  if (device < 0) return kNoDevice;
  if (!mmapwinphys(int(memimg_fd), uint32_t(memsize))) {
    debug_printf("map winphys failed: %d\n", errno);
    return kNoMapping;
  }
  debug_printf("winphysbase = %lx\n", reinterpret_cast<unsigned long>(guest_base()));
  if (!client_up(device) || !block_address(device)) return kNoHandshake;
  const outputplugin *plugin;
  if (int status = load_plugin(&plugin)) return status;
  mainloop(device, plugin);
  return kServed;
}

}  // namespace

int soundhub_main(int argc, char **argv) {
  if (argc != 4) return kArgumentCount;
  log_setup("AU_LOG", "soundhub.log", kDefaultLogMask, &logFile, &dbgEnable, nullptr, progName);
  int status = serve(argv);
  // serve returns early from many places; flushing here covers them all.
  log_flush();
  return status;
}
