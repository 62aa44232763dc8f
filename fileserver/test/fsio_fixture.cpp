/*
 * Prepares locks, write cache and descriptor table on top of the name fixture, and turns each
 * helper call into one client request on the test drive. The helpers fill only the packet fields
 * their request needs and return the whole reply, so tests can check failures too. Host files are
 * written and read directly, without going through the server.
 */
#include "fsio_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "io/fs_wcache.h"
#include "io/vdesc_table.h"
#include "rlock/rlock.h"

void FsioFixture::SetUp() {
  NamesFixture::SetUp();
  // Replaces the last path part: /tmp/fsreq-names.X/root gives /tmp/fsreq-names.X/scratch. The
  // base tear-down deletes the common parent and so removes this directory as well.
  scratch = root.substr(0, root.rfind('/')) + "/scratch";
  ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0);
  setenv("QPX_TMP", scratch.c_str(), 1);
  setenv("QPX_SPOOL", scratch.c_str(), 1);
  ASSERT_EQ(rlockAttach(), 0) << rlockEString(rlockErr);
  cacheReset();
  vfInit();
}

void FsioFixture::TearDown() {
  close_all();
  _rlCleanupShm(getpid());
  cacheReset();
  unsetenv("QPX_WRITEBUF_SIZE");
  NamesFixture::TearDown();
}

namespace {

// A request of the test's DOS process on the fixture's drive.
client_request on_drive(uint8_t req, int mode, const std::string &text) {
  client_request r;
  r.req = req;
  r.mode = static_cast<uint16_t>(mode);
  r.pid = DOS_PID;
  r.drvNum = NAMES_DRIVE;
  r.text = text;
  return r;
}

}  // namespace

client_reply FsioFixture::open_file_req(const std::string &dos, int mode, uint8_t req) {
  return client_call(on_drive(req, mode, dos));
}

client_reply FsioFixture::create_req(const std::string &dos, int create_mode, int attr) {
  client_request r = on_drive(REQ_QPX_CREATE, create_mode, dos);
  r.attr = static_cast<uint8_t>(attr);
  return client_call(r);
}

client_reply FsioFixture::opencreate_req(const std::string &dos, int mode, int action) {
  client_request r = on_drive(REQ_EXT_OPEN_CREATE, mode, dos);
  // The action code travels in b_cnt, while the open mode keeps the mode field.
  r.b_cnt = static_cast<uint16_t>(action);
  return client_call(r);
}

client_reply FsioFixture::close_req(int fd, uint8_t req, const std::string &text, int mode,
                                    uint32_t size) {
  client_request r = on_drive(req, mode, text);
  r.fdsc = static_cast<uint16_t>(fd);
  r.f_size = size;
  return client_call(r);
}

client_reply FsioFixture::read_req(int fd, uint16_t count, std::string *data, uint32_t offset) {
  client_request r = on_drive(REQ_READ_SEQ, 0, "");
  r.fdsc = static_cast<uint16_t>(fd);
  r.b_cnt = count;
  r.offset = offset;
  // This also stores the descriptor's far pointer in f_size, so f_size can't carry anything else
  // in a read or write.
  client_set_data_region(&r, CLIENT_DATA_ADDR, count);
  // Clearing the region keeps bytes of an earlier request from passing for data just read.
  memset(standin_guest() + CLIENT_DATA_ADDR, 0, count);
  client_reply rep = client_call(r);
  if (data != nullptr)
    data->assign(reinterpret_cast<char *>(standin_guest() + CLIENT_DATA_ADDR), rep.hdr.b_cnt);
  return rep;
}

client_reply FsioFixture::write_req(int fd, const std::string &bytes, uint8_t xmit, uint8_t req,
                                    uint32_t offset) {
  client_request r = on_drive(req, 0, "");
  r.xmit = xmit;
  r.fdsc = static_cast<uint16_t>(fd);
  r.offset = offset;
  // The packet's counts are 16 bits wide, so bytes may hold at most 65535 characters.
  uint16_t n = static_cast<uint16_t>(bytes.size());
  if (xmit == QPX_XMIT_NEW) r.b_cnt = n;
  else r.t_cnt = n;
  client_set_data_region(&r, CLIENT_DATA_ADDR, n);
  memcpy(standin_guest() + CLIENT_DATA_ADDR, bytes.data(), n);
  return client_call(r);
}

void FsioFixture::put_file(const std::string &relative, const std::string &content) {
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the next request.
  std::ofstream(root + "/" + relative, std::ios::binary) << content;
}

std::string FsioFixture::file_text(const std::string &relative) {
  std::ifstream in(root + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
