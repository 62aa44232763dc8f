// Fuzz target: the monitor's packet transport. One guest packet goes through
// the fake packet device into the server loop's turn (received, served,
// put back), against a guest memory that the input fills; then virtual DMA
// runs on a region descriptor the input places in that memory.
//   input: selector byte, packet length (two bytes, at most ZTP_PACKET_MAX),
//   the packet, a region operation (RegionOp), then guest memory from 0.
// The selector's low three bits choose the switch type (real-mode packets)
// or the event (transport packets, bit 0x08) among those that neither end
// the session nor start a host program; 0x10 puts a keyboard-LED control
// message before the packet; 0x20 writes the log (to /dev/null).
// Drives: C a virtual disk, A a floppy image, made afresh for every input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue_fix.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "core/snooze.h"
#include "disk/disk_unit.h"
#include "fake_zpip.h"
#include "fuzz_host.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "kcs.h"
#include "launch/session_exit.h"
#include "names/name_nls.h"
#include "nls.h"
#include "rlock/rlock.h"
#include "serving/server_loop.h"
#include "transport/packets.h"
#include "transport/vds.h"
#include "vdisk_format.h"
#include "vxllog.h"

namespace {

constexpr uint32_t GuestSize = 0x10000;
constexpr uint32_t SwitchTypeAt = RM_SWITCH_OFFSET, EventAt = offsetof(ztp_packet, event);
constexpr int16_t switch_types[] = {SWT_FSREQ, SWT_PART, SWT_VFLOP, SWT_COMM,
                                    SWT_FSREQ, SWT_PART, SWT_VFLOP, SWT_FSREQ};
constexpr uint32_t events[] = {EV_STD_PACKET, EV_STD_PACKET, EV_STD_PACKET, EV_QUERY_DRVS,
                               EV_QUERY_PRINTERS, EV_STD_PACKET, 0x10, EV_STD_PACKET | EV_FAILED};
enum : uint8_t { SelTransport = 0x08, SelLeds = 0x10, SelLog = 0x20 };

// A virtual DMA call on the descriptor at guest address desc.
struct RegionOp {
  uint8_t op;
  uint8_t unit;   // transfer unit: 0, 1, 3 or 512
  uint16_t desc;
  uint32_t count;
  uint32_t offset;
};
static_assert(sizeof(RegionOp) == 12, "RegionOp is 12 bytes");
constexpr uint32_t units[] = {0, 1, 3, 512};

std::string dir;
std::vector<uint8_t> memory(GuestSize);
FILE *null_log = nullptr;
int data_fd = -1;

unsigned no_alarm(unsigned) { return 0; }

void write_image(const std::string &path, uint16_t heads, uint16_t spt, uint16_t cylinders) {
  std::string bytes(DEV_INFO_DATA_OFFSET + size_t{heads} * spt * cylinders * 512, '\0');
  dev_info h{DEV_INFO_MAGIC, heads, spt, cylinders, DEV_INFO_DATA_OFFSET};
  memcpy(&bytes[0], &h, sizeof h);
  for (size_t i = DEV_INFO_DATA_OFFSET; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

void put_unit(char letter, const std::string &path, uint32_t flags) {
  dosfs_dev *u = &dosfs_devs[letter - 'A'];
  dosfs_default_unit(u);
  dosfs_set_name(u->d_name, path.c_str());
  u->d_flags = flags;
  u->d_partition = 1;
}

void start() {
  dir = fuzz_temp_dir("mon-fuzz");
  use_built_catalogue();
  setenv("HOME", dir.c_str(), 1);
  null_log = fopen("/dev/null", "w");
  data_fd = open((dir + "/data").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (null_log == nullptr || data_fd < 0) abort();
  guest_view_set(memory.data(), GuestSize);
  fake_zpip_install();
  unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
  dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
  win_table = kcs_get_table("pc1252", KCS_BUILD_DIR);
  if (unix_table == nullptr || dos_table == nullptr || win_table == nullptr) abort();
  snprintf(unix_table_name, sizeof unix_table_name, "8859");
  snprintf(dos_table_name, sizeof dos_table_name, "pc437");
  if (rlockAttach() != 0) abort();
  vfCacheSize = maxUDesc = 64;
  vfInit();
  init_svcache();
  init_server_state();
  snooze_alarm = no_alarm;
  fuzz_refuse_exec();
}

void region_op(const RegionOp &r) {
  const edds *ed = reinterpret_cast<const edds *>(memory.data() + r.desc % GuestSize);
  const uint32_t count = r.count % 0x4000, unit = units[r.unit % 4];
  static char buffer[0x4000];
  uint32_t state = 0;
  switch (r.op % 8) {
    case 0:
      lseek(data_fd, r.offset % 0x4000, SEEK_SET);
      vds_read_unit(data_fd, ed, count, unit);
      break;
    case 1:
      lseek(data_fd, r.offset % 0x4000, SEEK_SET);
      vds_write_unit(data_fd, ed, count, unit);
      break;
    case 2:
      vds_zero(ed, r.offset, r.count);
      break;
    case 3:
      vds_copy_buffer(buffer, ed, VDS_TO_BUFFER, static_cast<int32_t>(count));
      break;
    case 4:
      vds_copy_buffer(buffer, ed, VDS_FROM_BUFFER, static_cast<int32_t>(count));
      break;
    case 5:
      for (uint32_t i = 0; i < count; i++) buffer[i] = static_cast<char>(r.offset + i * 31);
      vds_sovan_u2d(ed, r.offset, buffer, count, &state);
      break;
    case 6: {
      const void *data = ed;
      uint32_t n = r.count;
      free(vds_sovan_d2u(&data, &n, &state));
      break;
    }
    case 7:
      vds_dump(ed);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) start();
  if (size < 3) return 0;
  const uint8_t sel = data[0];
  uint32_t len = (data[1] | uint32_t{data[2]} << 8) % (ZTP_PACKET_MAX + 1);
  data += 3;
  size -= 3;
  if (len > size) len = static_cast<uint32_t>(size);
  std::string packet(reinterpret_cast<const char *>(data), len);
  data += len;
  size -= len;
  RegionOp op{};
  memcpy(&op, data, size < sizeof op ? size : sizeof op);
  data += size < sizeof op ? size : sizeof op;
  size -= size < sizeof op ? size : sizeof op;
  std::fill(memory.begin(), memory.end(), 0);
  memcpy(memory.data(), data, size < GuestSize ? size : GuestSize);

  // The packet's kind and its switch type or event: only those the target serves.
  if (packet.size() >= 2) {
    uint16_t kind = 0;
    if (sel & SelTransport) {
      memcpy(&kind, &packet[0], sizeof kind);
      if (kind == 0) kind = DRV_VXLFSD;
    }
    memcpy(&packet[0], &kind, sizeof kind);
  }
  if (!(sel & SelTransport) && packet.size() >= SwitchTypeAt + 2)
    memcpy(&packet[SwitchTypeAt], &switch_types[sel & 7], 2);
  if ((sel & SelTransport) && packet.size() >= EventAt + 4) memcpy(&packet[EventAt], &events[sel & 7], 4);

  write_image(dir + "/c.dsk", 2, 8, 4);
  write_image(dir + "/a.img", 2, 9, 2);
  dosfs_reset_units();
  put_unit('C', dir + "/c.dsk", 0);
  put_unit('A', dir + "/a.img", DF_FLOPPY | DF_CHANGE_LINE);
  dosfs_cmosflop = 0x40;
  exit_state = ExitState{};
  exit_state.end_calls = 1;  // an end of the session is taken as already under way
  logFile = sel & SelLog ? null_log : nullptr;
  dbgEnable = sel & SelLog ? 0xFFFFFFFFu : 0;

  fake_zpip.incoming.clear();
  fake_zpip.sent.clear();
  if (sel & SelLeds) fake_zpip.incoming.push_back({std::string(1, char(ZTP_CTL_LEDS)), ""});
  if (!packet.empty()) {
    fake_zpip.incoming.push_back({"", packet});
    serve_next_packet();
  }
  region_op(op);

  logFile = nullptr;
  dbgEnable = 0;
  dosfs_reset_units();
  close_all();
  return 0;
}
