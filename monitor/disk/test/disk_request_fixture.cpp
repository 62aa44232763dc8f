/*
 * Turns disk requests into byte packets, runs them through the server loop over a fake packet
 * device and reads the request back out of the reply. A test makes a request with rel or chs,
 * wraps it with rm_packet or ztp_packet_of and passes it to serve, which needs the serving that
 * SetUp starts on guest memory. The remaining helpers make image files and read them through
 * outside tools such as dd, so a transfer is compared with bytes the tested code did not fetch
 * itself.
 */
#include "disk_request_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/mon_state.h"
#include "fake_zpip.h"
#include "serving/server_loop.h"
#include "serving_fixture.h"
#include "vdisk_format.h"
#include "vxllog.h"

void DiskRequestTest::SetUp() {
  DiskTest::SetUp();
  start_serving(memory, REQ_GUEST_SIZE);
  logFile = log;
  dbgEnable = MON_LOG_DISK;
}

// Serving stops before the base fixture goes, the reverse of SetUp.
void DiskRequestTest::TearDown() {
  stop_serving();
  DiskTest::TearDown();
}

dosfs_req DiskRequestTest::rel(uint8_t func, int drive, uint32_t sector, uint16_t count, uint32_t buffer) {
  dosfs_req r{};
  r.func = func;
  r.drive = int8_t(drive);
  r.at.rel_sector = sector;
  r.count = count;
  r.buffer = buffer;
  return r;
}

dosfs_req DiskRequestTest::chs(uint8_t func, int drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                               uint16_t count, uint32_t buffer) {
  dosfs_req r = rel(func, drive, 0, count, buffer);
  // The initialiser's order is head, sector, cylinder, not that of the parameters.
  r.at.chs = {head, sector, cylinder};
  return r;
}

// Writes the header and then the entries back to back, with no bounds check, so the list must fit
// in guest memory at paddr. For paddr 0x8000 the result is 0x08000000, that is 0800:0000.
uint32_t DiskRequestTest::put_regions(uint32_t paddr, const Regions &regions) {
  edds h{};
  h.ed_num_avail = h.ed_num_used = uint16_t(regions.size());
  memcpy(at(paddr), &h, sizeof h);
  for (size_t i = 0; i < regions.size(); ++i) {
    edds_region e{regions[i].first, regions[i].second};
    memcpy(at(paddr + sizeof h + i * sizeof e), &e, sizeof e);
  }
  return far_of(paddr);
}

std::string DiskRequestTest::rm_packet(int16_t switch_type, const dosfs_req &r) {
  std::string p(DOSFS_REQ_OFFSET + sizeof r, '\0');
  uint16_t length = uint16_t(p.size());
  memcpy(&p[2], &length, sizeof length);
  // The switch type goes into a copy, so the caller's request stays as it was.
  dosfs_req copy = r;
  copy.switch_type = uint16_t(switch_type);
  memcpy(&p[DOSFS_REQ_OFFSET], &copy, sizeof copy);
  return p;
}

std::string DiskRequestTest::ztp_packet_of(uint16_t driver, const dosfs_req &r, const Regions &regions) {
  std::string p(DOSFS_REQ_OFFSET + sizeof r, '\0');
  memcpy(&p[0], &driver, sizeof driver);
  // The chain offset counts from the start of the request, not of the packet.
  uint32_t event = 2, chain = sizeof r;  // EV_STD_PACKET, the list right after the request
  memcpy(&p[4], &event, sizeof event);
  memcpy(&p[16], &chain, sizeof chain);
  memcpy(&p[DOSFS_REQ_OFFSET], &r, sizeof r);
  edds h{};
  h.ed_num_avail = h.ed_num_used = uint16_t(regions.size());
  p.append(reinterpret_cast<const char *>(&h), sizeof h);
  for (const auto &g : regions) {
    edds_region e{g.first, g.second};
    p.append(reinterpret_cast<const char *>(&e), sizeof e);
  }
  // The length is written last because the region list has made the packet longer.
  uint16_t length = uint16_t(p.size());
  memcpy(&p[2], &length, sizeof length);
  return p;
}

// Expects exactly one reply to the packet; otherwise the test fails and a zeroed request comes
// back. A reply too short for a whole request gives only its first 16 bytes, and the other fields
// stay zero.
dosfs_req DiskRequestTest::serve(const std::string &packet, uint32_t *event) {
  fake_zpip.incoming.push_back({"", packet});
  size_t sent = fake_zpip.sent.size();
  serve_next_packet();
  dosfs_req r{};
  EXPECT_EQ(fake_zpip.sent.size(), sent + 1);
  if (fake_zpip.sent.size() != sent + 1) return r;
  const std::string &reply = fake_zpip.sent.back();
  if (reply.size() >= DOSFS_REQ_OFFSET + sizeof r) memcpy(&r, &reply[DOSFS_REQ_OFFSET], sizeof r);
  else if (reply.size() >= DOSFS_REQ_OFFSET + 16) memcpy(&r, &reply[DOSFS_REQ_OFFSET], 16);
  if (event != nullptr && reply.size() >= 8) memcpy(event, &reply[4], sizeof *event);
  return r;
}

std::string DiskRequestTest::output(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

std::string DiskRequestTest::dd(const std::string &path, uint64_t skip, uint64_t count, uint32_t bs) {
  // output merges stderr into the result, so status=none keeps dd's statistics out of the bytes.
  return output("dd if='" + path + "' bs=" + std::to_string(bs) + " skip=" + std::to_string(skip) +
                " count=" + std::to_string(count) + " status=none");
}

dosfs_dev *DiskRequestTest::put_unit(char letter, const std::string &path, uint32_t flags, uint32_t partition) {
  dosfs_dev *u = unit(letter);
  dosfs_default_unit(u);
  dosfs_set_name(u->d_name, path.c_str());
  // Assigned, not or-ed: the flags left by dosfs_default_unit are dropped.
  u->d_flags = flags;
  u->d_partition = partition;
  return u;
}

std::string DiskRequestTest::pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after a short period, so a higher byte is
    // taken.
    c = char(x >> 16);
  }
  return s;
}

std::string DiskRequestTest::make_vdisk(const std::string &name, uint16_t heads, uint16_t spt, uint16_t cylinders,
                                        int64_t data_bytes) {
  std::string path = dir + "/" + name;
  dev_info h{DEV_INFO_MAGIC, heads, spt, cylinders, DEV_INFO_DATA_OFFSET};
  std::string bytes(DEV_INFO_DATA_OFFSET, '\0');
  memcpy(&bytes[0], &h, sizeof h);
  // 4 heads, 16 sectors and 20 cylinders give 1280 sectors, or 655360 bytes. A smaller data_bytes
  // makes a file shorter than its header claims.
  size_t data = data_bytes < 0 ? size_t(heads) * spt * cylinders * 512 : size_t(data_bytes);
  bytes += pattern(data, 7);
  write_file(path, bytes);
  return path;
}

std::string DiskRequestTest::make_chain_image(uint64_t *start2, uint64_t *size2) {
  std::string img = dir + "/chain.img";
  sh("truncate -s 16M '" + img + "' && printf 'label: dos\\nstart=2048, size=8192, type=6\\nstart=10240, "
     "type=5\\nsize=8192, type=1\\nsize=8192, type=1\\n' | sfdisk -q '" + img + "'");
  std::string dump = output("sfdisk -d '" + img + "'");
  uint64_t starts[8] = {}, sizes[8] = {};
  size_t pos = 0;
  while ((pos = dump.find(img, pos)) != std::string::npos) {
    unsigned long long s = 0, z = 0;
    int n = 0;
    // The path also occurs in the dump's device line, where no number and colon follow, so the
    // scan yields fewer than 3 fields and the line is skipped.
    if (sscanf(dump.c_str() + pos + img.size(), "%d : start= %llu, size= %llu", &n, &s, &z) == 3 && n < 8) {
      starts[n] = s;
      sizes[n] = z;
    }
    pos += img.size();
  }
  // sfdisk numbers the logical partitions from 5; its number 2 is the extended one, which gets no
  // volume.
  for (int n : {1, 5, 6}) {
    EXPECT_NE(sizes[n], 0u) << dump;
    // The offset is in sectors but the size in 1024-byte blocks, hence the half: 8192 sectors are
    // 4096 blocks.
    sh("mkfs.fat -F 12 -n PART" + std::to_string(n) + " --offset=" + std::to_string(starts[n]) + " '" + img + "' " +
       std::to_string(sizes[n] / 2));
  }
  *start2 = starts[5];
  *size2 = sizes[5];
  return img;
}
