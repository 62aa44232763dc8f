// Fixture of the descriptor-table, open/close and read/write tests: the name
// fixture's drive, fresh record-lock tables (the test runs in its own IPC
// namespace), a fresh descriptor table and write cache, and client helpers.
#pragma once

#include <string>
#include <vector>

#include "fs_names_fixture.h"

class FsioFixture : public NamesFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Requests on the drive of the name fixture.
  client_reply open_file_req(const std::string &dos, int mode, uint8_t req = REQ_NEW_OPEN);
  client_reply create_req(const std::string &dos, int create_mode, int attr = 0);
  client_reply opencreate_req(const std::string &dos, int mode, int action);
  client_reply close_req(int fd, uint8_t req = REQ_NEW_CLOSE, const std::string &text = "",
                         int mode = 0, uint32_t size = 0);
  // READ_SEQ of count bytes (from offset when given); the bytes land in *data.
  client_reply read_req(int fd, uint16_t count, std::string *data,
                        uint32_t offset = QPX_NO_OFFSET);
  // A write of the bytes: NEW form counts in b_cnt, the others in t_cnt.
  client_reply write_req(int fd, const std::string &bytes, uint8_t xmit = QPX_XMIT_NEW,
                         uint8_t req = REQ_WRITE_SEQ, uint32_t offset = QPX_NO_OFFSET);

  // Host file helpers below the drive root.
  void put_file(const std::string &relative, const std::string &content);
  std::string file_text(const std::string &relative);

  std::string scratch;  // a directory beside the drive root for other files
};

constexpr int DOS_PID = 0x40;
// DOS open mode byte: sharing code in bits 4-6, access in bits 0-3.
constexpr int dos_open_mode(int sharing, int access) { return sharing << 4 | access; }
enum : int { SHARE_COMPAT = 0, SHARE_DENY_ALL = 1, SHARE_DENY_WRITE = 2, SHARE_DENY_NONE = 4 };
enum : int { ACC_READ = 0, ACC_WRITE = 1, ACC_RDWR = 2 };
