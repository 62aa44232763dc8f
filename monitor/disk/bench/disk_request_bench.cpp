// Benchmark (not a test): sequential READ_REL and WRITE_REL in region mode on
// a virtual disk file, 1, 8 and 64 sectors per request; prints MB/s.
//   disk_request_bench [directory] [megabytes]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/guest_view.h"
#include "disk/disk_request.h"
#include "disk/disk_unit.h"
#include "vdisk_format.h"

namespace {

constexpr uint32_t GUEST_SIZE = 0x100000, LIST_AT = 0x1000, DATA_AT = 0x10000;
constexpr int DRIVE_C = 2;

// A region list at LIST_AT of n sectors at DATA_AT, one region per sector as
// a guest's scattered buffers give them.
void put_regions(std::vector<uint8_t> &memory, uint16_t sectors) {
  edds h{};
  h.ed_num_avail = h.ed_num_used = sectors;
  memcpy(&memory[LIST_AT], &h, sizeof h);
  for (uint16_t i = 0; i < sectors; ++i) {
    edds_region r{DATA_AT + i * 2 * DOSFS_SECTOR, DOSFS_SECTOR};
    memcpy(&memory[LIST_AT + sizeof h + i * sizeof r], &r, sizeof r);
  }
}

// MB/s of one pass over the disk with requests of `sectors`; -1 on a failure.
double pass(uint8_t func, uint16_t sectors, uint32_t total) {
  auto start = std::chrono::steady_clock::now();
  for (uint32_t at = 0; at + sectors <= total; at += sectors) {
    dosfs_req r{};
    r.func = func;
    r.drive = DRIVE_C;
    r.at.rel_sector = at;
    r.count = sectors;
    r.buffer = LIST_AT;  // far pointer 0000:LIST_AT
    dosfs_server_common(&r, true, nullptr);
    if (r.status != DST_SUCCESS) return -1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return double(total / sectors * sectors) * DOSFS_SECTOR / (1024.0 * 1024.0) / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  uint32_t megabytes = argc > 2 ? uint32_t(atoi(argv[2])) : 32;
  std::string path = dir + "/disk_request_bench." + std::to_string(getpid());
  // 64 heads, 32 sectors: one cylinder per MB.
  dev_info h{DEV_INFO_MAGIC, 64, 32, uint16_t(megabytes), DEV_INFO_DATA_OFFSET};
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || pwrite(fd, &h, sizeof h, 0) != ssize_t(sizeof h) ||
      ftruncate(fd, off_t(DEV_INFO_DATA_OFFSET) + off_t(megabytes) * 1024 * 1024) != 0) {
    perror(path.c_str());
    return 1;
  }
  close(fd);
  std::vector<uint8_t> memory(GUEST_SIZE, 0x5A);
  guest_view_set(memory.data(), GUEST_SIZE);
  dosfs_reset_units();
  dosfs_dev *u = &dosfs_devs[DRIVE_C];
  dosfs_set_name(u->d_name, path.c_str());
  u->d_flags = 0;
  uint32_t total = megabytes * 2048;
  printf("%u MB virtual disk, region mode, one region per sector\n", megabytes);
  printf("%-8s %12s %12s\n", "sectors", "read MB/s", "write MB/s");
  int status = 0;
  for (uint16_t sectors : {1, 8, 64}) {
    put_regions(memory, sectors);
    double write = pass(DFN_WRITE_REL, sectors, total);
    double read = pass(DFN_READ_REL, sectors, total);
    if (read < 0 || write < 0) status = 1;
    printf("%-8u %12.1f %12.1f\n", sectors, read, write);
  }
  dosfs_reset_units();
  unlink(path.c_str());
  return status;
}
