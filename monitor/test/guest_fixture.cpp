/*
 * Maps a temporary file as shared guest memory and registers it with the guest view, so that tests
 * and the code under test see the same bytes. The helpers write through that mapping, so they need
 * a successful SetUp. Temporary files and the log stream stay recorded in the fixture, which lets
 * TearDown release them even when a test stops early.
 */
#include "guest_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/guest_view.h"
#include "vxllog.h"

void GuestTest::SetUp() {
  char path[] = "/tmp/mon-guest.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The name goes at once; the open descriptor, and later the mapping, keep the file alive.
  unlink(path);
  ASSERT_EQ(ftruncate(fd, GUEST_TEST_SIZE), 0);
  void *p = mmap(nullptr, GUEST_TEST_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  guest = static_cast<uint8_t *>(p);
  guest_view_set(guest, GUEST_TEST_SIZE);
}

void GuestTest::TearDown() {
  if (log != nullptr) log_end();
  for (int fd : fds) close(fd);
  fds.clear();
  // Unregistered before the unmapping, so that the view never points at memory that is gone.
  guest_view_set(nullptr, 0);
  if (guest != nullptr) munmap(guest, GUEST_TEST_SIZE);
  guest = nullptr;
}

edds *GuestTest::put_edds(uint32_t paddr, const std::vector<std::pair<uint32_t, uint32_t>> &regions,
                          uint16_t avail) {
  edds h{};
  h.ed_num_used = static_cast<uint16_t>(regions.size());
  h.ed_num_avail = avail != 0 ? avail : h.ed_num_used;
  memcpy(at(paddr), &h, sizeof h);
  for (size_t i = 0; i < regions.size(); i++) {
    edds_region r{regions[i].first, regions[i].second};
    // Regions follow the header without gaps: the third lies two region sizes after its end.
    memcpy(at(paddr + sizeof h + i * sizeof r), &r, sizeof r);
  }
  return reinterpret_cast<edds *>(at(paddr));
}

int GuestTest::temp_file(const std::string &text) {
  char path[] = "/tmp/mon-vdsfile.XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  unlink(path);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  fds.push_back(fd);
  return fd;
}

std::string GuestTest::file_text(int fd) {
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

void GuestTest::log_start(uint32_t mask) {
  log = tmpfile();
  ASSERT_NE(log, nullptr);
  logFile = log;
  dbgEnable = mask;
}

std::string GuestTest::log_end() {
  // Logging stops before the stream is read and closed.
  logFile = nullptr;
  dbgEnable = 0;
  std::string text;
  if (log == nullptr) return text;
  rewind(log);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, log)) > 0) text.append(buf, n);
  fclose(log);
  log = nullptr;
  return text;
}
