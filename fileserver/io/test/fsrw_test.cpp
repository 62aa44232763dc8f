// Read and write: replies of single and multi-packet transfers, the write
// cache, zero-length writes, record-lock conflicts and a full disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsio_fixture.h"
#include "io/fs_wcache.h"
#include "io/vdesc_table.h"
#include "rlock/rlock.h"

namespace {

// Adds short forms for opening and creating, and small file systems that fill up quickly.
class FsrwTest : public FsioFixture {
 protected:
  // A failed open is recorded but does not stop the test; the descriptor from the reply is
  // returned regardless.
  int open_rw(const std::string &dos, int sharing = SHARE_DENY_NONE) {
    client_reply r = open_file_req(dos, dos_open_mode(sharing, ACC_RDWR));
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS) << dos;
    return r.hdr.fdsc;
  }
  int create(const std::string &dos) {
    client_reply r = create_req(dos, 0);
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS) << dos;
    return r.hdr.fdsc;
  }
  // Asks the host for the size, so bytes the server still keeps in its write cache are not
  // counted. A missing file gives -1.
  long size_of(const std::string &relative) {
    struct stat st;
    return stat((root + "/" + relative).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  // A tmpfs of the given size on the directory below the drive root.
  void mount_small(const std::string &relative, const char *size) {
    make_dir(relative);
    std::string opts = std::string("size=") + size;
    // An ASSERT in a helper leaves only the helper, so a test goes on after a failed mount, with
    // the failure recorded.
    ASSERT_EQ(mount("tmpfs", (root + "/" + relative).c_str(), "tmpfs", 0, opts.c_str()), 0);
    mounted.push_back(root + "/" + relative);
  }
  void TearDown() override {
    // Descriptors are closed before the file systems under them are detached. MNT_DETACH takes a
    // mount out of the tree even if something still uses it.
    close_all();
    for (const std::string &m : mounted) umount2(m.c_str(), MNT_DETACH);
    FsioFixture::TearDown();
  }
  std::vector<std::string> mounted;
};

// The letter depends on the position in the file, so a missing or misplaced block shows up. With
// from, pieces continue each other: pattern(3, 25) is "ZAB", and pattern(100) followed by
// pattern(100, 100) equals pattern(200).
std::string pattern(size_t n, size_t from = 0) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('A' + (from + i) % 26);
  return s;
}

TEST_F(FsrwTest, ReadsAdvanceAndStopAtTheEnd) {
  put_file("r.txt", "0123456789");
  int fd = open_rw("\\R.TXT");
  std::string data;
  client_reply r = read_req(fd, 4, &data);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_NEW);
  EXPECT_EQ(data, "0123");
  EXPECT_EQ(r.hdr.offset, 4u);
  // Four bytes are asked for at offset 8 of a ten-byte file. Two come back, and the new position
  // is 10.
  r = read_req(fd, 4, &data, 8);  // positioned first
  EXPECT_EQ(data, "89");
  EXPECT_EQ(r.hdr.offset, 10u);
  // Reading at the end is no error: the reply is a success with a count of zero and an unchanged
  // position.
  r = read_req(fd, 4, &data);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.b_cnt, 0);
  EXPECT_EQ(r.hdr.offset, 10u);
  EXPECT_EQ(r.hdr.t_cnt, 0);
  EXPECT_EQ(read_req(77, 4, &data).hdr.res, RESP_FILDES_INVALID);
}

TEST_F(FsrwTest, ReadRandomPositionsByOrigin) {
  put_file("rr.txt", "abcdefghij");
  int fd = open_rw("\\RR.TXT");
  struct row {
    int32_t offset;
    uint16_t origin;
    const char *want;
  };
  // The rows depend on their order, since origin 1 counts from where the last read stopped. Offset
  // 2 from the start reads "cd" and leaves 4; 0 from there reads "ef" and leaves 6; -3 from the
  // end is 7, "hi", and leaves 9; -4 from there is 5, "fg".
  for (const row &c : {row{2, 0, "cd"}, row{0, 1, "ef"}, row{-3, 2, "hi"}, row{-4, 1, "fg"}}) {
    client_request r;
    r.req = REQ_READ_RAN;
    r.fdsc = static_cast<uint16_t>(fd);
    // Negative offsets travel in an unsigned field as two's complement, so -3 is sent as
    // 0xFFFFFFFD.
    r.offset = static_cast<uint32_t>(c.offset);
    r.mode = c.origin;
    r.b_cnt = 2;
    r.drvNum = NAMES_DRIVE;
    client_set_data_region(&r, CLIENT_DATA_ADDR, 2);
    client_reply rep = client_call(r);
    ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(standin_guest() + CLIENT_DATA_ADDR), 2), c.want)
        << c.offset << "/" << c.origin;
  }
}

TEST_F(FsrwTest, SinglePacketWrites) {
  int fd = create("\\W.TXT");
  client_reply r = write_req(fd, pattern(512));
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_ACK);
  EXPECT_EQ(r.hdr.b_cnt, 512);
  EXPECT_EQ(r.hdr.f_size, 0u);
  EXPECT_EQ(r.hdr.offset, 512u);
  // The write at 1000 starts beyond the 512 bytes present and leaves a gap. The file ends at 1000
  // + 512 = 1512, and this reply reports that size, where the sequential write above reported 0.
  r = write_req(fd, pattern(512), QPX_XMIT_NEW, REQ_WRITE_RAN, 1000);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.f_size, 1512u);
  EXPECT_EQ(r.hdr.offset, 1512u);
  EXPECT_EQ(size_of("w.txt"), 1512);
  EXPECT_TRUE(is_written(fd));
}

TEST_F(FsrwTest, ZeroLengthWriteSetsTheSize) {
  put_file("z.txt", pattern(100));
  int fd = open_rw("\\Z.TXT");
  // An empty write at an offset cuts the file there: of 100 bytes the first 10 remain, and the
  // position moves to 10.
  client_reply r = write_req(fd, "", QPX_XMIT_NEW, REQ_WRITE_SEQ, 10);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_ACK);
  EXPECT_EQ(r.hdr.f_size, 10u);
  EXPECT_EQ(r.hdr.offset, 10u);
  EXPECT_EQ(file_text("z.txt"), pattern(10));
  // Beyond the end it extends the file.
  r = write_req(fd, "", QPX_XMIT_NEW, REQ_WRITE_SEQ, 40);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.f_size, 40u);
  EXPECT_EQ(size_of("z.txt"), 40);
}

struct mtf_case {
  const char *cache;  // QPX_WRITEBUF_SIZE
  uint32_t middle_host_size;  // host file size after the middle packet
};

TEST_F(FsrwTest, ThreePacketWrite) {
  // With 4096 the host file holds only 100 of the 200 bytes after the middle packet, and the rest
  // waits in the cache. With 512 both packets are in the file by then. The replies are the same in
  // both rounds.
  for (const mtf_case &c : {mtf_case{"4096", 100}, mtf_case{"512", 200}}) {
    setenv("QPX_WRITEBUF_SIZE", c.cache, 1);
    // The size is set before the reset, and the reset comes before the create, so each round runs
    // with its own cache size.
    cacheReset();
    std::string name = std::string("m") + c.cache + ".txt";
    int fd = create("\\" + name);
    client_reply r = write_req(fd, pattern(100), QPX_XMIT_NEW_MTF);
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
    EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_ACK);
    EXPECT_EQ(r.hdr.f_size, 0u);
    r = write_req(fd, pattern(100, 100), QPX_XMIT_EXT_MTF);
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
    // The count adds up over the packets of one transfer: 200 here and 300 after the last,
    // although each carries 100.
    EXPECT_EQ(r.hdr.b_cnt, 200);
    EXPECT_EQ(r.hdr.f_size, 200u);
    EXPECT_EQ(size_of(name), c.middle_host_size) << c.cache;
    r = write_req(fd, pattern(100, 200), QPX_XMIT_EXT);
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
    EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_EXT);
    EXPECT_EQ(r.hdr.b_cnt, 300);
    EXPECT_EQ(r.hdr.f_size, 300u);
    EXPECT_EQ(r.hdr.offset, 300u);
    EXPECT_EQ(file_text(name), pattern(300)) << c.cache;
  }
}

TEST_F(FsrwTest, WritesThatMayNotHappen) {
  put_file("ro.txt", "r");
  client_reply o = open_file_req("\\RO.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(write_req(o.hdr.fdsc, "x").hdr.res, RESP_ACCESS_DENIED);
  EXPECT_EQ(file_text("ro.txt"), "r");

  // Another session locks bytes 10-19 of a shared file.
  put_file("shared.txt", pattern(100));
  std::string path = root + "/shared.txt";
  int other = open(path.c_str(), O_RDWR);
  struct stat st;
  fstat(other, &st);
  int access = O_RDWR;
  // The owner is again the parent's process id. The number 9 has to match the one given to
  // addLock, which places the lock for this same open.
  int index = addOpen(other, &st, getppid(), 9, &access, dos_open_mode(SHARE_DENY_NONE, ACC_RDWR),
                      0, path.c_str(), 0);
  ASSERT_GE(index, 0) << rlockEString(rlockErr);
  ASSERT_EQ(addLock(index, 9, 10, 10, 0), 0) << rlockEString(rlockErr);
  int fd = open_rw("\\SHARED.TXT");
  // The write covers bytes 15-16, inside the lock. The read below starts before it but covers 8-12
  // and so touches 10-12. Byte 20 is the first one past the lock, and the write there succeeds.
  EXPECT_EQ(write_req(fd, "zz", QPX_XMIT_NEW, REQ_WRITE_SEQ, 15).hdr.res, RESP_LOCK_VIOLATION);
  EXPECT_EQ(read_req(fd, 5, nullptr, 8).hdr.res, RESP_LOCK_VIOLATION);
  EXPECT_EQ(file_text("shared.txt"), pattern(100));
  EXPECT_EQ(write_req(fd, "zz", QPX_XMIT_NEW, REQ_WRITE_SEQ, 20).hdr.res, RESP_SUCCESS);
  close_req(fd);
  close(other);
  _rlCleanupShm(getppid());
}

// Packets of 1000 bytes until the disk is full: the file holds exactly the
// bytes that the replies acknowledged.
TEST_F(FsrwTest, FullDiskAnswersDiskFullAndKeepsWhatWasAcknowledged) {
  mount_small("full", "16k");
  int fd = create("\\FULL\\F.DAT");
  uint32_t acked = 0;
  client_reply r;
  // Forty packets would be 40000 bytes, far more than the 16384 available, so the loop ends by the
  // refusal. Sixteen packets make 16000 bytes, which leaves room for only part of the seventeenth.
  for (int i = 0; i < 40; i++) {
    r = write_req(fd, pattern(1000, acked));
    if (r.hdr.res != RESP_SUCCESS) break;
    acked += r.hdr.b_cnt;
  }
  EXPECT_EQ(r.hdr.res, RESP_DISK_FULL);
  acked += r.hdr.b_cnt;  // the part the host took
  EXPECT_EQ(size_of("full/f.dat"), acked);
  EXPECT_EQ(file_text("full/f.dat"), pattern(acked));
  // The position must match too, or a later sequential write would leave a gap or overwrite data.
  EXPECT_EQ(vfCache[fd].position, acked);
  EXPECT_EQ(close_req(fd).hdr.res, RESP_SUCCESS);
}

TEST_F(FsrwTest, CachedDataThatCannotBeWrittenIsReported) {
  setenv("QPX_WRITEBUF_SIZE", "65536", 1);
  mount_small("full", "16k");
  // The last packet's flush fails: the reply tells the bytes in the file.
  int fd = create("\\FULL\\C.DAT");
  ASSERT_EQ(write_req(fd, pattern(1000), QPX_XMIT_NEW_MTF).hdr.res, RESP_SUCCESS);
  // These packets bring the total to 21000 bytes, more than the disk holds, and still succeed
  // because they are only cached.
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(write_req(fd, pattern(4000, 1000 + 4000 * i), QPX_XMIT_EXT_MTF).hdr.res, RESP_SUCCESS);
  client_reply r = write_req(fd, pattern(1000, 21000), QPX_XMIT_EXT);
  EXPECT_EQ(r.hdr.res, RESP_DISK_FULL);
  long size = size_of("full/c.dat");
  EXPECT_LT(size, 22000);
  // After the failed flush the count is what reached the file, not the 22000 bytes sent.
  EXPECT_EQ(r.hdr.b_cnt, size);
  EXPECT_EQ(file_text("full/c.dat"), pattern(static_cast<size_t>(size)));
  EXPECT_EQ(vfCache[fd].position, static_cast<uint32_t>(size));
  // The failure was already answered by the write, so the close does not report it again.
  EXPECT_EQ(close_req(fd).hdr.res, RESP_SUCCESS);

  // A close while middle packets are still cached answers the failure too.
  ASSERT_EQ(unlink((root + "/full/c.dat").c_str()), 0);
  fd = create("\\FULL\\D.DAT");
  ASSERT_EQ(write_req(fd, pattern(1000), QPX_XMIT_NEW_MTF).hdr.res, RESP_SUCCESS);
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(write_req(fd, pattern(4000, 1000 + 4000 * i), QPX_XMIT_EXT_MTF).hdr.res, RESP_SUCCESS);
  // No last packet has arrived, so the close itself has to write out the cached bytes, and it is
  // the only reply that can carry the error.
  EXPECT_EQ(close_req(fd).hdr.res, RESP_DISK_FULL);
}

}  // namespace
