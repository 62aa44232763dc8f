// Fixture of the disk request tests: guest memory and the fake packet device
// of the server loop, packets of both kinds built around a request, and the
// bytes of an image as dd reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk_request.h"
#include "disk_fixture.h"

constexpr uint32_t REQ_GUEST_SIZE = 0x40000;
// Where the tests put region lists and data in guest memory.
constexpr uint32_t EDDS_AT = 0x8000, DATA_AT = 0x10000;

using Regions = std::vector<std::pair<uint32_t, uint32_t>>;  // {guest address, size}

class DiskRequestTest : public DiskTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint8_t *at(uint32_t paddr) { return memory.data() + paddr; }
  // A real-mode far pointer to a linear address.
  static uint32_t far_of(uint32_t linear) { return (linear >> 4) << 16 | (linear & 0xF); }
  // A request on a drive.
  static dosfs_req rel(uint8_t func, int drive, uint32_t sector, uint16_t count, uint32_t buffer);
  static dosfs_req chs(uint8_t func, int drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint16_t count,
                       uint32_t buffer);
  // A region list at paddr; its far pointer.
  uint32_t put_regions(uint32_t paddr, const Regions &regions);
  // A real-mode packet of a switch type, and a transport packet with the
  // region list after the request.
  static std::string rm_packet(int16_t switch_type, const dosfs_req &r);
  static std::string ztp_packet_of(uint16_t driver, const dosfs_req &r, const Regions &regions);
  // The packet served by the server loop: the reply's request, and its event.
  dosfs_req serve(const std::string &packet, uint32_t *event = nullptr);
  // Bytes of a file as dd reads them: count sectors of 512 from sector skip,
  // or bytes when bs is given.
  std::string dd(const std::string &path, uint64_t skip, uint64_t count, uint32_t bs = 512);
  std::string output(const std::string &command);
  // A unit on a path with flags, closed.
  dosfs_dev *put_unit(char letter, const std::string &path, uint32_t flags, uint32_t partition = 1);
  // A pattern of n bytes that differs for each seed.
  static std::string pattern(size_t n, uint32_t seed);
  // A virtual disk file: header heads/spt/cylinders, offset 512, then data
  // bytes of a pattern (all sectors unless data_bytes says otherwise).
  std::string make_vdisk(const std::string &name, uint16_t heads, uint16_t spt, uint16_t cylinders,
                         int64_t data_bytes = -1);
  // An image with a primary partition and two logical ones, each with a FAT
  // volume; its path. starts/sizes of partition 2 (the first logical) in sectors.
  std::string make_chain_image(uint64_t *start2, uint64_t *size2);

  std::vector<uint8_t> memory;
};
